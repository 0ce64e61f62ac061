#pragma once

#include "platform/comport.h"
#include "platform/numconv.h"
#include "virtualinstrument.h"

#include <QString>
#include <QTemporaryDir>

#include <utility>

// The virtual instrument on COM4 (through the scratch settings file, which must exist before
// it), lock files in a folder of the test's own, and a decimal comma: what every end-to-end test
// of the program starts from.
class ScratchInstrument
{
public:
    explicit ScratchInstrument(VirtualInstrument::Options options = {})
        : sim(std::move(options))
        , m_previousLocks(LockFile::directory())
    {
        LockFile::setDirectory(m_locks.path());
        setDecimalSeparator(QLatin1Char(','));
        QString error;
        if (!sim.start(&error) || !sim.mapPort(QStringLiteral("COM4")))
            qFatal("virtual instrument: %s", qPrintable(error));
    }
    ~ScratchInstrument()
    {
        sim.stop();
        LockFile::setDirectory(m_previousLocks);
    }
    ScratchInstrument(const ScratchInstrument &) = delete;
    ScratchInstrument &operator=(const ScratchInstrument &) = delete;

    QString lockFolder() const { return m_locks.path(); }

    VirtualInstrument sim;

private:
    QTemporaryDir m_locks;
    QString m_previousLocks;
};
