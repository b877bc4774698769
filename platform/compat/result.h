#pragma once
// A small result type for functions that can fail: a code, a message for the
// operator and the OS or protocol detail. GCC 12 has no std::expected.

#include <QString>
#include <QtGlobal>

#include <optional>
#include <utility>

namespace travesko {

enum class ErrorCode {
    None = 0,
    InvalidArgument,
    NotFound,
    AlreadyExists,
    AccessDenied,
    Io,
    Timeout,
    Protocol,
    Unsupported,
    InvalidData, // content that cannot be what it should be (a settings file of random bytes)
    Cancelled,
    Internal,
};

struct Error {
    ErrorCode code = ErrorCode::Internal;
    QString message; // names the object and the reason
    QString detail; // errno text, protocol reply ... (never a secret)
};

// [[nodiscard]]: a dropped Result or Status is a failure nobody sees. A
// caller that really does not care says so with a (void) cast and a reason.
template <typename T> class [[nodiscard]] Result {
public:
    // NOLINTNEXTLINE(google-explicit-constructor): `return value;` and `return error;` are the point
    Result(T value)
        : m_value(std::move(value))
    {
    }
    // NOLINTNEXTLINE(google-explicit-constructor): as above
    Result(Error error)
        : m_error(std::move(error))
    {
    }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    // value() of an error is a programming fault: stop there, in every build,
    // rather than read an empty optional.
    const T &value() const &
    {
        checkHasValue();
        return *m_value;
    }
    T &value() &
    {
        checkHasValue();
        return *m_value;
    }
    T &&value() &&
    {
        checkHasValue();
        return std::move(*m_value);
    }
    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }
    const Error &error() const { return m_error; }

private:
    void checkHasValue() const
    {
        if (!m_value)
            qFatal("Result::value() called on an error: %s", qUtf8Printable(m_error.message));
    }

    std::optional<T> m_value;
    Error m_error;
};

// Result<void>: success or an error.
class [[nodiscard]] Status {
public:
    Status() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): `return error;` is the point
    Status(Error error)
        : m_failed(true)
        , m_error(std::move(error))
    {
    }
    static Status success() { return {}; }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error &error() const { return m_error; }

private:
    bool m_failed = false;
    Error m_error;
};

inline Error makeError(ErrorCode code, QString message, QString detail = {})
{
    return Error { code, std::move(message), std::move(detail) };
}

} // namespace travesko
