#pragma once
// A checksum of a file's audio alone, blind to its tags: two versions of a file with the same checksum hold the same
// sound, so a copy made from one of them needs only its tags brought up to date when the other appears.
//
// FLAC carries such a checksum itself (the MD5 of the decoded samples in its stream header); it is taken with the
// stream's format from the header, so only the first bytes of the file are read. For every other format the
// container is read with libavformat, nothing decoded: the checksum covers the audio stream's codec, format and
// every packet's data, which hold no tag. Cover pictures, tag blocks and the comment header of Ogg streams lie
// outside those packets.
//
// An empty answer means "not known": the file could not be read, holds no audio stream, or is of a kind whose audio
// cannot be told apart from its tags. The caller then treats the file as changed.
//
// Threads: any thread; no state is kept between calls.

#include <QByteArray>
#include <QString>

QByteArray AudioChecksum(const QString& Path);
