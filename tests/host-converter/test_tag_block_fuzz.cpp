// The tag-block parser fed with many random and damaged blocks: blocks of random bytes, valid blocks of random
// entries (which must come back whole), and valid blocks with flipped bits, changed size and count fields, cut
// ends and spliced pieces. Run under the sanitizers, any read outside a block fails the test.
#include "TagBlockCheck.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <cstring>
#include <random>
#include <vector>

namespace {

using tagblockcheck::Check;
using tagblockcheck::SameEntries;

// Parses exactly these bytes from a buffer of their own size, so that a read past them is a sanitizer finding.
const char* CheckExact(const QByteArray& Block)
{
    std::vector<uint8_t> exact(Block.begin(), Block.end());
    return Check(exact.empty() ? nullptr : exact.data(), exact.size());
}

QString RandomText(std::mt19937& Random, int Longest)
{
    std::uniform_int_distribution<int> length(0, Longest);
    // Code units of every kind, lone surrogates included, but no NUL: a NUL ends the text in a block.
    std::uniform_int_distribution<int> unit(1, 0xFFFF);
    QString text;
    for (int i = length(Random); i > 0; --i)
        text += QChar(char16_t(unit(Random)));
    return text;
}

std::vector<TSxTagEntry> RandomEntries(std::mt19937& Random)
{
    std::vector<TSxTagEntry> entries(std::uniform_int_distribution<int>(0, 6)(Random));
    for (TSxTagEntry& entry : entries) {
        entry.Element = RandomText(Random, 12);
        entry.Value = RandomText(Random, 40);
        if (Random() % 3 == 0) {
            entry.Payload.resize(std::uniform_int_distribution<int>(1, 300)(Random));
            for (char& byte : entry.Payload)
                byte = char(Random());
        }
    }
    return entries;
}

void PutUInt32(QByteArray& Block, qsizetype At, uint32_t Value)
{
    if (At >= 0 && At + 4 <= Block.size())
        std::memcpy(Block.data() + At, &Value, 4);
}

QByteArray Mutate(std::mt19937& Random, QByteArray Block, const QByteArray& Other)
{
    const auto at = [&](qsizetype Size) { return Size > 0 ? qsizetype(Random() % Size) : 0; };
    const uint32_t awkward[] = {0,
                                1,
                                3,
                                4,
                                5,
                                7,
                                0x7FFFFFFF,
                                0x80000000,
                                0xFFFFFFFF,
                                0xFFFFFFFC,
                                uint32_t(Block.size()),
                                uint32_t(Block.size() + 1)};
    for (int step = int(Random() % 4) + 1; step > 0; --step) {
        switch (Random() % 6) {
        case 0: // flip a bit
            if (!Block.isEmpty())
                Block[at(Block.size())] = char(Block[at(Block.size())] ^ (1 << (Random() % 8)));
            break;
        case 1: // an awkward value in the count field
            PutUInt32(Block, 0, awkward[Random() % std::size(awkward)]);
            break;
        case 2: // an awkward value anywhere, most likely over an entry's size field
            PutUInt32(Block, at(Block.size()), awkward[Random() % std::size(awkward)]);
            break;
        case 3: // cut the end
            Block.truncate(at(Block.size() + 1));
            break;
        case 4: // splice in a piece of another block
            Block.insert(at(Block.size() + 1), Other.mid(at(Other.size()), qsizetype(Random() % 64)));
            break;
        case 5: // drop a run of bytes
            Block.remove(at(Block.size()), qsizetype(Random() % 16));
            break;
        }
    }
    return Block;
}

TEST(TagBlockFuzz, RandomBytes)
{
    std::mt19937 random(20261214);
    for (int round = 0; round < 20000; ++round) {
        QByteArray block(qsizetype(random() % 200), Qt::Uninitialized);
        for (char& byte : block)
            byte = char(random());
        // A plausible count field makes the parser go on into the entries more often.
        if (block.size() >= 4 && random() % 2)
            PutUInt32(block, 0, random() % 8);
        const char* failure = CheckExact(block);
        ASSERT_EQ(failure, nullptr) << failure << " (round " << round << ")";
    }
}

TEST(TagBlockFuzz, ValidBlocksComeBackWhole)
{
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        const std::vector<TSxTagEntry> entries = RandomEntries(random);
        const QByteArray block = SxBuildTagBlock(entries);
        std::vector<uint8_t> exact(block.begin(), block.end());
        ASSERT_TRUE(SameEntries(SxParseTagBlock(exact.data(), exact.size()), entries)) << "round " << round;
        // Every cut of a valid block gives the entries that end before the cut, and nothing else.
        const size_t cut = random() % (exact.size() + 1);
        const std::vector<TSxTagEntry> parsed = SxParseTagBlock(exact.data(), cut);
        size_t end = 4;
        size_t whole = 0;
        while (whole < entries.size() && end + tagblockcheck::EntryBytes(entries[whole]) <= cut)
            end += tagblockcheck::EntryBytes(entries[whole++]);
        ASSERT_TRUE(SameEntries(parsed, std::vector<TSxTagEntry>(entries.begin(), entries.begin() + whole)))
            << "round " << round << ", cut at " << cut;
    }
}

TEST(TagBlockFuzz, DamagedBlocks)
{
    std::mt19937 random(424242);
    QByteArray previous = SxBuildTagBlock(RandomEntries(random));
    for (int round = 0; round < 20000; ++round) {
        const QByteArray valid = SxBuildTagBlock(RandomEntries(random));
        const QByteArray damaged = Mutate(random, valid, previous);
        const char* failure = CheckExact(damaged);
        ASSERT_EQ(failure, nullptr) << failure << " (round " << round << ")";
        previous = valid;
    }
}

TEST(TagBlockFuzz, EdgeBlocks)
{
    struct TCase {
        const char* Name;
        QByteArray Block;
        size_t Entries;
    };
    const QByteArray one = SxBuildTagBlock({{QStringLiteral("Title"), QStringLiteral("A"), {}}});
    const auto withSize = [&](uint32_t Size) {
        QByteArray block = one;
        PutUInt32(block, 4, Size);
        return block;
    };
    const TCase cases[] = {
        {"nothing", {}, 0},
        {"count only, zero", QByteArray(4, '\0'), 0},
        {"count without entries", QByteArray::fromHex("05000000"), 0},
        {"one entry", one, 1},
        {"entry size below its own field", withSize(3), 0},
        {"negative entry size", withSize(0x80000000), 0},
        {"entry size past the block", withSize(uint32_t(one.size())), 0},
        {"no room after the element", withSize(4 + 12), 0},
        {"element without terminator", withSize(4 + 6), 0},
    };
    for (const TCase& c : cases) {
        std::vector<uint8_t> exact(c.Block.begin(), c.Block.end());
        EXPECT_EQ(SxParseTagBlock(exact.empty() ? nullptr : exact.data(), exact.size()).size(), c.Entries) << c.Name;
        EXPECT_EQ(CheckExact(c.Block), nullptr) << c.Name;
    }
}

} // namespace
