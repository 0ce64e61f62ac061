#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The program's error class: a handler raises it, the application's error display shows its
// message(). Derived classes tell where an error came from; a port error also says why
// (porterror.h).
class Exception : public std::exception
{
public:
    explicit Exception(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {}

    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A text that is not a number where one is needed.
class ConversionError : public Exception
{
public:
    using Exception::Exception;
};
