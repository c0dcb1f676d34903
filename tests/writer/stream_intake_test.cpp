// Built streams as the decoder's intake sees them: the descriptor set is
// complete exactly at the first temporal unit, and the element's parameters
// are registered with the ids and rate the builder chose.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio_element.h"
#include "descriptor_db.h"
#include "iamf_dec/iamf_dec.h"
#include "iamf_writer/stream_builder.h"
#include "render/layouts.h"

namespace iamf {
namespace {

writer::StreamSetup scalable_setup() {
  writer::StreamSetup setup;
  setup.codec_config.codec_config_id = 3;
  setup.codec_config.codec_id = writer::kCodecLpcm;
  setup.codec_config.num_samples_per_frame = 960;
  setup.codec_config.decoder_config = {0x00, 0x18, 0x00, 0x00, 0xBB, 0x80};  // 24-bit LE, 48 kHz
  writer::ElementSetup e;
  e.audio_element_id = 5;
  e.layer_layouts = {LL_STEREO, LL_5_1_2, LL_7_1_4};
  e.demixing = writer::DemixingSetup{std::nullopt, 1, 3, {1}};
  e.recon_gain = writer::ReconGainSetup{};
  e.frames.assign(2, std::vector<writer::Bytes>(7, writer::Bytes(960 * 3 * 2)));
  setup.elements.push_back(e);
  return setup;
}

TEST(BuiltStreamIntake, DescriptorSetCompletesAtTheFirstTemporalUnit) {
  const writer::StreamObus obus = writer::stream_obus(scalable_setup());
  const writer::Bytes stream = writer::write_stream(obus);
  const size_t descriptors = writer::write_obu(obus.sequence_header).size() +
                             writer::write_obu(obus.codec_config).size() +
                             writer::write_obu(obus.elements[0]).size() +
                             writer::write_obu(obus.mix_presentation).size();

  DescriptorDatabase db;
  ASSERT_EQ(descriptor_db_init(db), IA_OK);
  // Without the first temporal unit the set is not known to be complete.
  uint32_t consumed = 0;
  EXPECT_EQ(descriptor_configure_intake(db, stream.data(), descriptors, &consumed), IA_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(consumed, descriptors);
  EXPECT_EQ(descriptor_configure_intake(db, stream.data() + descriptors, stream.size() - descriptors, &consumed),
            IA_OK);
  EXPECT_EQ(consumed, 0u);

  ASSERT_EQ(db.codec_configs.size(), 1u);
  ASSERT_EQ(db.audio_elements.size(), 1u);
  ASSERT_EQ(db.mix_presentations.size(), 1u);
  const ElementEntry* entry = descriptor_db_find_element_entry(db, 5);
  ASSERT_NE(entry, nullptr);
  EXPECT_NE(entry->codec_config, nullptr);
  ASSERT_NE(entry->demixing_parameter, nullptr);
  EXPECT_EQ(entry->demixing_parameter->parameter_id, 1000u);
  EXPECT_EQ(entry->demixing_parameter->sample_rate, 48000);
  ASSERT_NE(entry->recon_gain_parameter, nullptr);
  EXPECT_EQ(entry->recon_gain_parameter->parameter_id, 1001u);
  const ScalableChannelLayoutConfig* layers = entry->element->scalable_config();
  ASSERT_NE(layers, nullptr);
  EXPECT_EQ(layers->num_layers, 3u);
  EXPECT_EQ(entry->element->num_substreams, 7u);
  descriptor_db_clear(db);
}

}  // namespace
}  // namespace iamf
