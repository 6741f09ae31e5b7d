#include "TemporaryNames.h"

#include "FileSystem.h"
#include "PathParts.h"

#include <QRandomGenerator>

#include <algorithm>
#include <mutex>
#include <unistd.h>

namespace {

const QString TemporaryMarker = QStringLiteral(".qmpart-");
// The longest file name the file systems in use take, in bytes.
constexpr qsizetype MaximumNameBytes = 255;

} // namespace

QString NewTemporaryName(const QString& Destination)
{
    const QString folder = FolderPart(Destination);
    const QString name = Destination.mid(folder.size());
    const QString extension = FileExtension(Destination);
    QString base = name.left(name.size() - extension.size());
    // Hexadecimal only: the name shows up in converter messages, which are searched for "error" and "warning".
    // Always 16 digits, so that the length the name adds is fixed.
    const QString random = QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    const QString fixed = QLatin1Char('.') + TemporaryMarker + random + extension;
    // The hidden name repeats the destination's name and adds its marker; where that would pass the file system's
    // limit, the repeated part is shortened (by whole characters) so that a destination that may be written always
    // has a temporary name that may be written too. The "." and the marker stay, so leftovers are still found.
    const qsizetype room = MaximumNameBytes - fixed.toUtf8().size();
    if (base.toUtf8().size() > room) {
        while (!base.isEmpty() && base.toUtf8().size() > std::max<qsizetype>(room, 0))
            base.chop(base.size() > 1 && base.at(base.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    return folder + QLatin1Char('.') + base + TemporaryMarker + random + extension;
}

bool IsTemporaryName(const QString& Path)
{
    const QString name = Path.mid(Path.lastIndexOf(QLatin1Char('/')) + 1);
    return name.startsWith(QLatin1Char('.')) && name.contains(TemporaryMarker);
}

void RemoveTemporaryFile(TJobEntry& Job, TWorkerSharedState& Shared)
{
    if (Job.temp_file.isEmpty())
        return;
    ::unlink(NativePath(AddLongPathPrefix(Job.temp_file)).constData());
    std::lock_guard guard(Shared.Lock);
    Job.temp_file.clear();
}
