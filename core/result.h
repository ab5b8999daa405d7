#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace tolvan {

/// An error carried as a value: one plain text, as the user or the log should read it.
struct Error
{
    QString message;
};

inline Error fail(QString message) { return Error{std::move(message)}; }

/// A value or an error text. Used wherever an operation's contract has error texts, instead of
/// exceptions (which must never cross an event loop).
template <class T>
class [[nodiscard]] Result
{
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T &value() const & { return std::get<0>(m_state); }
    T &value() & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    const T *operator->() const { return &value(); }
    const T &operator*() const { return value(); }

    /// The error text; empty when the result holds a value.
    QString error() const { return ok() ? QString() : std::get<1>(m_state).message; }

private:
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error.message)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    QString error() const { return m_error.value_or(QString()); }

private:
    std::optional<QString> m_error;
};

using Status = Result<void>;

} // namespace tolvan

/// Declares `var` from a Result-returning expression, or returns its error from the enclosing
/// function (which must return a Result or Status).
#define TOLVAN_TRY(var, expr)                                                                      \
    auto var##_result_ = (expr);                                                                   \
    if (!var##_result_)                                                                            \
        return ::tolvan::Error{var##_result_.error()};                                             \
    auto var = std::move(var##_result_).value();
