#pragma once

// What every benchmark here prints: its runs as comment lines, then one result line
//
//     row<TAB>what<TAB>program<TAB>anchor<TAB>ratio<TAB>goal
//
// where program and anchor are "median unit (min-max, n=runs)" of runs taken alternately in the
// same invocation, ratio is program median / anchor median (3 significant digits), and goal is
// the target in words.
// Lines that do not start with "row\t" are for people; a table maker keeps only the rows.

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <ctime>

struct Runs
{
    QList<double> values;

    void add(double value) { values.append(value); }
    double median() const
    {
        if (values.isEmpty())
            return 0;
        QList<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const qsizetype n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double min() const
    {
        return values.isEmpty() ? 0 : *std::min_element(values.cbegin(), values.cend());
    }
    double max() const
    {
        return values.isEmpty() ? 0 : *std::max_element(values.cbegin(), values.cend());
    }

    // "12.3 ms (11.9-13.0, n=7)"
    QString summary(const char *unit, int decimals = 1) const
    {
        return QStringLiteral("%1 %2 (%3-%4, n=%5)")
            .arg(median(), 0, 'f', decimals)
            .arg(QLatin1String(unit))
            .arg(min(), 0, 'f', decimals)
            .arg(max(), 0, 'f', decimals)
            .arg(values.size());
    }
};

inline void printRow(const QString &what,
                     const QString &program,
                     const QString &anchor,
                     double ratio,
                     const QString &goal)
{
    std::printf("row\t%s\t%s\t%s\t%.3g\t%s\n", qPrintable(what), qPrintable(program),
                qPrintable(anchor), ratio, qPrintable(goal));
    std::fflush(stdout);
}

// Monotonic time in milliseconds, comparable between processes of one machine.
inline double monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs `program` with `arguments` to its end and returns the numbers of its line
// "result <n> <n> ...", or nothing when it printed none. Its error output goes to ours.
inline QList<double> childResult(const QString &program, const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    if (!child.waitForFinished(-1))
        return {};
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("result "))
            continue;
        QList<double> numbers;
        for (const QByteArray &field : line.mid(7).simplified().split(' '))
            numbers.append(field.toDouble());
        return numbers;
    }
    return {};
}
