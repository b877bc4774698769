# Libraries linked from Debian's static archives into the programs.
#
# Every program starts by loading its shared libraries and binding their
# symbols; Crypto++ alone asks the loader for about 30,000 symbol lookups,
# vmime and libssh for another 7,000, which is most of what a program's
# start costs. Linked from their static archives they are bound
# when the program is linked; what is left at start-up are the cheap
# relative relocations of a position-independent program.
#
# The price: a program carries its own copy of these libraries, so a fixed
# bug or security hole in one of them reaches it only with a rebuild of the
# package, not with the Debian library's update. OpenSSL stays shared: the
# HTTP library (itself shared) needs it, and two copies of it in one process
# would each keep a state of their own. TRAVESKO_STATIC_DEPS=OFF
# links the shared libraries as before. Sanitizer builds (the test suite)
# link them shared: dozens of test programs would each carry a copy.
#
# Included before the folders that look the libraries up: the imported
# targets made here (GLOBAL, under the names those folders use) are the
# ones they then get; pkg_check_modules makes a target only when none of
# that name exists yet.

if(TRAVESKO_SANITIZE)
    set(travesko_static_default OFF)
else()
    set(travesko_static_default ON)
endif()
option(TRAVESKO_STATIC_DEPS "Link Crypto++, vmime and libssh from their static archives"
    ${travesko_static_default})

if(TRAVESKO_STATIC_DEPS)
    set(THREADS_PREFER_PTHREAD_FLAG ON)
    find_package(Threads REQUIRED)
    find_package(ZLIB REQUIRED)
    find_package(OpenSSL REQUIRED)
    pkg_check_modules(TRAVESKO_STATIC_PC REQUIRED libcrypto++ vmime libssh gnutls libgsasl icu-uc)

    # travesko_static_archive(<variable> <archive name>): the archive's full path.
    function(travesko_static_archive variable name)
        find_library(${variable} NAMES ${name} NO_CACHE REQUIRED)
        set(${variable} "${${variable}}" PARENT_SCOPE)
    endfunction()
    travesko_static_archive(travesko_cryptopp_a libcrypto++.a)
    travesko_static_archive(travesko_vmime_a libvmime.a)
    travesko_static_archive(travesko_ssh_a libssh.a)
    # What the archives need, shared (Debian ships no development link for
    # the Kerberos GSS-API library libssh uses, only the library itself).
    find_library(travesko_gssapi NAMES gssapi_krb5 libgssapi_krb5.so.2 NO_CACHE REQUIRED)
    find_library(travesko_gnutls NAMES gnutls NO_CACHE REQUIRED)
    find_library(travesko_gsasl NAMES gsasl NO_CACHE REQUIRED)
    find_library(travesko_icuuc NAMES icuuc NO_CACHE REQUIRED)

    # travesko_static_target(<target> <archive> [needs...]): an imported
    # library of that archive; with the headers pkg-config names.
    function(travesko_static_target target archive)
        add_library(${target} STATIC IMPORTED GLOBAL)
        set_target_properties(${target} PROPERTIES
            IMPORTED_LOCATION "${archive}"
            INTERFACE_INCLUDE_DIRECTORIES "${TRAVESKO_STATIC_PC_INCLUDE_DIRS}"
            INTERFACE_LINK_LIBRARIES "${ARGN}")
    endfunction()
    travesko_static_target(PkgConfig::CRYPTOPP "${travesko_cryptopp_a}" ${CMAKE_THREAD_LIBS_INIT})
    travesko_static_target(PkgConfig::LIBSSH "${travesko_ssh_a}" "${OPENSSL_CRYPTO_LIBRARY}" ${ZLIB_LIBRARIES} "${travesko_gssapi}")
    travesko_static_target(PkgConfig::VMIME "${travesko_vmime_a}"
        "${travesko_gnutls}" "${travesko_gsasl}" "${travesko_icuuc}")
endif()
