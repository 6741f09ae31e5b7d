#include "NamedEvent.h"

#include <QFile>

#include <cerrno>
#include <cstring>

TNamedEvent::~TNamedEvent()
{
    if (FSemaphore != SEM_FAILED)
        sem_close(FSemaphore);
}

QByteArray TNamedEvent::SemaphoreName(const QString& Name)
{
    QByteArray name = QFile::encodeName(Name);
    if (!name.startsWith('/'))
        name.prepend('/');
    return name;
}

bool TNamedEvent::Open(const QString& Name, QString& Error)
{
    if (FSemaphore != SEM_FAILED)
        sem_close(FSemaphore);
    FSemaphore = sem_open(SemaphoreName(Name).constData(), 0);
    if (FSemaphore == SEM_FAILED) {
        Error = QStringLiteral("Cannot open the event '%1': %2").arg(Name, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

void TNamedEvent::Set()
{
    if (FSemaphore == SEM_FAILED)
        return;
    // Between reading the value and posting, the host may reset it: a value of 2 then only means the event was
    // set twice, which the host's reset (take until 0) clears.
    int value = 0;
    if (sem_getvalue(FSemaphore, &value) == 0 && value == 0)
        sem_post(FSemaphore);
}

bool TNamedEvent::IsSet() const
{
    int value = 0;
    return FSemaphore != SEM_FAILED && sem_getvalue(FSemaphore, &value) == 0 && value > 0;
}
