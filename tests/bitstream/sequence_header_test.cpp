/*
 * Tests the sequence header parser by sending it whole OBUs, some built by the writer library and
 * some byte by byte. Each goes through the parse helper, which runs obu_parse_header and hands the
 * result to sequence_header_create, so a null pointer means that one of the two refused it. The
 * tests cover which profiles are accepted, which fields are stored and what happens to short
 * payloads.
 */
#include "sequence_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "iamf_writer/obu_writer.h"

namespace iamf {
namespace {

namespace w = iamf::writer;

// Parses from a heap block of exactly the OBU's size, so that the sanitizer
// build catches any read past the payload.
std::unique_ptr<SequenceHeader> parse(const std::vector<uint8_t>& bytes) {
  const auto obu = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), obu.get());
  ObuHeader h;
  if (obu_parse_header(obu.get(), bytes.size(), h) == 0) return nullptr;
  return sequence_header_create(h);
}

TEST(SequenceHeader, ReadsCodeAndProfiles) {
  struct Case {
    uint8_t primary, additional;
    bool accepted;
  };
  // Only the primary profile decides: 0 to 2 pass and 3 or 255 fail, while an additional profile
  // of 255 still passes.
  const Case cases[] = {{0, 0, true},  {1, 0, true},  {1, 2, true},  {0, 255, true}, {2, 2, true},
                       {2, 5, true},  {3, 2, false}, {3, 0, false}, {255, 1, false}};
  for (const auto& c : cases) {
    w::SequenceHeaderObu obu;
    obu.primary_profile = c.primary;
    obu.additional_profile = c.additional;
    auto seq = parse(w::write_obu(obu));
    ASSERT_EQ(seq != nullptr, c.accepted) << int(c.primary);
    if (!seq) continue;
    EXPECT_EQ(seq->obu_type, 31u);
    EXPECT_EQ(seq->flags, 0u);
    EXPECT_EQ(seq->ia_code, 0x69616d66u);  // "iamf"
    EXPECT_EQ(seq->primary_profile, c.primary);
    EXPECT_EQ(seq->additional_profile, c.additional);
  }
}

TEST(SequenceHeader, CodeIsNotChecked) {
  w::SequenceHeaderObu obu;
  obu.ia_code = w::fourcc("abcd");
  obu.trailing_bytes = {1, 2, 3};
  auto seq = parse(w::write_obu(obu));
  ASSERT_TRUE(seq);
  EXPECT_EQ(seq->ia_code, 0x61626364u);
}

TEST(SequenceHeader, EveryTruncationIsRejected) {
  const std::vector<uint8_t> payload = {'i', 'a', 'm', 'f', 0x01, 0x00};
  for (size_t n = 0; n < payload.size(); ++n) {
    // 0xF8 is type 31 shifted left by three with zero flags. The size byte agrees with the n bytes
    // that follow, so only the payload itself is short.
    std::vector<uint8_t> obu = {0xF8, static_cast<uint8_t>(n)};
    obu.insert(obu.end(), payload.begin(), payload.begin() + static_cast<long>(n));
    EXPECT_FALSE(parse(obu)) << n << " payload bytes";
  }
  std::vector<uint8_t> whole = {0xF8, 6};
  whole.insert(whole.end(), payload.begin(), payload.end());
  EXPECT_TRUE(parse(whole));
}

}  // namespace
}  // namespace iamf
