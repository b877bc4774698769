# One INTERFACE target carries the language standard, warnings, Qt hygiene and
# hardening flags; every target of the project links it.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTOUIC ON)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    # The test programs share a precompiled header; ccache caches such
    # compilations only when told that the header's macros and the time
    # macros may be taken as they are (ccache(1), "Precompiled headers").
    # It hashes the checksum the header's own compile writes beside it
    # (cmake/pch-launcher) rather than the header itself; the namespace keeps
    # these results apart from those remembered with the header's own hash,
    # whose look-up would go on reading the whole header.
    set(TRAVESKO_CCACHE_PCH_ENV
        "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;CCACHE_PCH_EXTSUM=true;CCACHE_NAMESPACE=pch-sum")
    set(TRAVESKO_CCACHE_PCH_LAUNCHER "${TRAVESKO_CCACHE_PCH_ENV};${CCACHE_PROGRAM}")
    set(TRAVESKO_CCACHE_PCH_BUILD_LAUNCHER
        "${TRAVESKO_CCACHE_PCH_ENV};${CMAKE_CURRENT_LIST_DIR}/pch-launcher;${CCACHE_PROGRAM}")
endif()

add_library(travesko_options INTERFACE)
target_compile_options(travesko_options INTERFACE
    -Wall -Wextra -Wold-style-cast -Woverloaded-virtual -Wnon-virtual-dtor
    -fstack-protector-strong)
target_compile_definitions(travesko_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    QT_DISABLE_DEPRECATED_UP_TO=0x060400
    $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
target_link_options(travesko_options INTERFACE -Wl,-z,relro -Wl,-z,now)

# LLD links the sanitizer builds' large test programs in a fraction of the
# time of the default linker (deps/debian-packages.txt installs it).
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TRAVESKO_HAVE_LLD)
if(TRAVESKO_HAVE_LLD)
    target_link_options(travesko_options INTERFACE -fuse-ld=lld)
    # From -O2 on, GCC 12 splits each function into a hot and a cold part
    # (-freorder-blocks-and-partition) and gives each part its own unwind
    # record (FDE). Where every cold block of a function is optimised away,
    # it still emits a record of length 0 for the empty cold part, at the
    # start of .text.unlikely, where the next cold function begins. LLD keeps
    # one record per start address, and kept the empty one: the function
    # that really starts there had no unwind information, and an exception
    # thrown in it ended the program in std::terminate although a handler
    # waited a few frames up (the script compiler's error, thrown from
    # Parser::fail). GNU ld drops records of length 0, which is why only the
    # optimised LLD link showed it. Without the split no such records exist;
    # tools/check-unwind-tables (ctest UnwindTables.*) checks every program.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(travesko_options INTERFACE
            $<$<NOT:$<CONFIG:Debug>>:-fno-reorder-blocks-and-partition>)
    endif()
endif()

# The ci preset turns warnings into errors; developers' builds only warn.
option(TRAVESKO_WERROR "Treat compiler warnings as errors" OFF)
if(TRAVESKO_WERROR)
    target_compile_options(travesko_options INTERFACE -Werror)
endif()

# Sanitizer builds come from the presets through TRAVESKO_SANITIZE.
set(TRAVESKO_SANITIZE "" CACHE STRING "address;undefined | thread | empty")
if(TRAVESKO_SANITIZE STREQUAL "address;undefined" OR TRAVESKO_SANITIZE STREQUAL "address,undefined")
    target_compile_options(travesko_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(travesko_options INTERFACE -fsanitize=address,undefined)
elseif(TRAVESKO_SANITIZE STREQUAL "thread")
    target_compile_options(travesko_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(travesko_options INTERFACE -fsanitize=thread)
endif()

# Unity builds (the CI presets and release): a library's sources are compiled
# TRAVESKO_UNITY_BATCH at a time as one translation unit, so the Qt and
# standard headers they share are parsed once per batch instead of once per
# source, in each of CI's three builds.
option(TRAVESKO_UNITY_BUILD "Compile the libraries' sources in batches (unity build)" OFF)
set(TRAVESKO_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")

# Sources compiled on their own in a unity build: each defines a helper of the
# same name as another source of its library does (in an anonymous
# namespace), which one batch cannot hold twice. Listed here, by folder, so
# that the folders' own lists stay as they are; a file that is gone is
# simply not found.
function(travesko_unity_exclusions)
    set(exclusions
        # errorText, kInsertSql and kListSql, kStep12
        engine remote/ftp_getter.cpp remote/pop3_getter.cpp remote/pop3_module.cpp stores/dest_memory.cpp
            delivery/delivery_local.cpp delivery/delivery_mail.cpp delivery/delivery_remote.cpp
        # quoted
        ftp_browser browser_batch.cpp browser_panel.cpp
        # kOptions and kGroupBoxes
        desktop/app_dialogs user_mode.cpp
        # kMsPerSecond
        desktop/dialogs_scan schedule_form.cpp)
    set(folder)
    foreach(item IN LISTS exclusions)
        if(NOT item MATCHES "\\.cpp$")
            set(folder "${PROJECT_SOURCE_DIR}/${item}")
        else()
            set_source_files_properties("${folder}/${item}" DIRECTORY "${folder}"
                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endforeach()
endfunction()

# travesko_library(<name> SOURCES ... LIBS ...): a static library of the project.
function(travesko_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC travesko_options ${ARG_LIBS})
    if(TRAVESKO_UNITY_BUILD)
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TRAVESKO_UNITY_BATCH})
        # GCC takes the batched sources for headers and warns of a class that
        # holds a type of a source's anonymous namespace, which is right only
        # in a header included by several sources.
        target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()
