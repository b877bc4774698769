#pragma once
// A small result type for functions that can fail: a code, a message for the
// operator and the OS or protocol detail. GCC 12 has no std::expected.

#include <QString>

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

template <typename T> class Result {
public:
    Result(T value)
        : m_value(std::move(value))
    {
    } // NOLINT(google-explicit-constructor)
    Result(Error error)
        : m_error(std::move(error))
    {
    } // NOLINT(google-explicit-constructor)

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const T &value() const & { return *m_value; }
    T &value() & { return *m_value; }
    T &&value() && { return std::move(*m_value); }
    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }
    const Error &error() const { return m_error; }

private:
    std::optional<T> m_value;
    Error m_error;
};

// Result<void>: success or an error.
class Status {
public:
    Status() = default;
    Status(Error error)
        : m_failed(true)
        , m_error(std::move(error))
    {
    } // NOLINT(google-explicit-constructor)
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
