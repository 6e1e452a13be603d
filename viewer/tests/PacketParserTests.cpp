/*
 * Checks the packet parser on byte strings from the shared test support, without sockets. The two
 * golden packets parse into the expected create and update fields. A packet of another type is
 * skipped by its announced length. A malformed update's reason quotes a long channel name cut
 * short. AcceptableLength bounds packet lengths at both ends. Each test checks the parsed kind
 * first and prints the parser's error when it differs.
 */
#include <gtest/gtest.h>

#include "ViewerTestSupport.h"
#include "viewer/PacketParser.h"

namespace Viewer {
namespace {

using ViewerTest::GoldenCreate;
using ViewerTest::GoldenUpdate;

TEST(PacketParser, ReadsTheGoldenCreatePacket) {
    const std::string bytes = GoldenCreate();
    // The size is asserted first, so a change to the golden bytes fails here instead of as a field
    // mismatch.
    ASSERT_EQ(bytes.size(), 28u);
    const ParsedPacket packet = ParsePacket(bytes.data(), bytes.size());
    ASSERT_EQ(packet.kind, ParsedPacket::Kind::Create) << packet.error;
    EXPECT_EQ(packet.create.name, "a");
    EXPECT_FALSE(packet.create.grabFocus);
    EXPECT_EQ(packet.create.width, 2);
    EXPECT_EQ(packet.create.height, 1);
    EXPECT_EQ(packet.create.channels, (std::vector<std::string>{"R", "G", "B", "A"}));
}

TEST(PacketParser, ReadsTheGoldenUpdatePacket) {
    const std::string bytes = GoldenUpdate();
    ASSERT_EQ(bytes.size(), 132u);
    const ParsedPacket packet = ParsePacket(bytes.data(), bytes.size());
    ASSERT_EQ(packet.kind, ParsedPacket::Kind::Update) << packet.error;
    const UpdateImagePacket& update = packet.update;
    EXPECT_EQ(update.name, "a");
    EXPECT_TRUE(update.grabFocus);
    EXPECT_EQ(update.channels, (std::vector<std::string>{"R", "G", "B", "A"}));
    EXPECT_EQ(update.x, 0);
    EXPECT_EQ(update.y, 0);
    EXPECT_EQ(update.width, 2);
    EXPECT_EQ(update.height, 1);
    EXPECT_EQ(update.offsets, (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(update.strides, (std::vector<int64_t>{4, 4, 4, 4}));
    // 2 x 1 pixels of 4 channels give 8 values; Value reads them by index and they are compared as
    // exact floats.
    ASSERT_EQ(update.valueCount, 8u);
    std::vector<float> values;
    for (uint64_t index = 0; index < update.valueCount; ++index)
        values.push_back(update.Value(index));
    EXPECT_EQ(values, (std::vector<float>{1, 0.5f, 0.25f, 1, 2, 3, 4, 0}));
}

TEST(PacketParser, SkipsOtherTypesByTheirLength) {
    std::string bytes = ViewerTest::Hex("0c000000 03 00 6100 01020304 05");
    // The hex runs past twelve bytes: resize cuts it, and SetLength makes the announced length
    // match the buffer.
    bytes.resize(12);
    ViewerTest::SetLength(bytes, 12);
    const ParsedPacket packet = ParsePacket(bytes.data(), bytes.size());
    EXPECT_EQ(packet.kind, ParsedPacket::Kind::Skipped);
    EXPECT_EQ(packet.type, 3);
    EXPECT_EQ(packet.length, 12u);
}

// A channel name of up to 256 bytes is quoted in the reason cut short.
TEST(PacketParser, ReasonsQuoteChannelNamesCutShort) {
    std::string bytes = GoldenUpdate();
    bytes.replace(18, 1, std::string(200, 'c'));  // the name of channel A
    bytes.resize(bytes.size() - 4);               // the last value missing
    // The length is rewritten to the new size, so the fault found is the missing value and not a
    // length mismatch.
    ViewerTest::SetLength(bytes, uint32_t(bytes.size()));
    const ParsedPacket packet = ParsePacket(bytes.data(), bytes.size());
    ASSERT_EQ(packet.kind, ParsedPacket::Kind::Malformed);
    // The quote keeps the first 80 bytes and states the full 200.
    EXPECT_EQ(packet.error, "pixels of channel " + std::string(80, 'c') +
                                "... (200 bytes, cut) run past the packet");
}

TEST(PacketParser, AcceptsOnlyLengthsBetweenTheEnvelopeAndTheCap) {
    EXPECT_FALSE(AcceptableLength(0));
    EXPECT_FALSE(AcceptableLength(6));
    // 7 is the smallest length accepted; the cap is inclusive, and one past it and the largest
    // uint32 are refused.
    EXPECT_TRUE(AcceptableLength(7));
    EXPECT_TRUE(AcceptableLength(MaxPacketBytes));
    EXPECT_FALSE(AcceptableLength(MaxPacketBytes + 1));
    EXPECT_FALSE(AcceptableLength(0xffffffffu));
}

}  // namespace
}  // namespace Viewer
