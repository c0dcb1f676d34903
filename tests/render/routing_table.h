// The published routing of channel labels onto the sound systems, shared by
// the render tests and the end-to-end output layout tests.
#pragma once

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "render/layouts.h"

namespace iamf::routing {

// Per label the cells for A, B, C, D, E, F, G, H, I, J, EXT 712, EXT 312,
// MONO, written the way they are published. A cell lists the output
// channels joined by '+', optionally followed by a gain mark (h = 1/sqrt2,
// half = 1/2, q = 1/(2 sqrt2), third = 1/sqrt3); "-" drops the input.
inline const std::map<ChannelLabel, std::vector<std::string>>& table() {
  // Built once, on the first call, and shared by the files that include this header because the
  // function is inline. Each row needs 13 cells in the column order given above; a shorter row
  // would only be noticed when cell() reads past its end. Inside the function, this local hides
  // the function's own name.
  static const std::map<ChannelLabel, std::vector<std::string>> table = {
      {CH_L, {"0", "0", "0", "0", "0", "1", "0", "6", "0", "0", "0", "0", "0 half"}},
      {CH_R, {"1", "1", "1", "1", "1", "2", "1", "7", "1", "1", "1", "1", "0 half"}},
      {CH_C, {"0+1 h", "2", "2", "2", "2", "0", "2", "2", "2", "2", "2", "2", "0 h"}},
      {CH_LFE, {"-", "3", "3", "3", "3", "10", "3", "3", "3", "3", "3", "3", "-"}},
      {CH_LSS, {"0 h", "0+4 h", "0+4 h", "0+4 h", "0+4 h", "5", "4", "10", "4", "4", "4", "0 h", "0 q"}},
      {CH_RSS, {"1 h", "1+5 h", "1+5 h", "1+5 h", "1+5 h", "6", "5", "11", "5", "5", "5", "1 h", "0 q"}},
      {CH_LRS, {"0 h", "4", "4", "4", "4", "7", "6", "4", "6", "6", "6", "0 h", "0 q"}},
      {CH_RRS, {"1 h", "5", "5", "5", "5", "8", "7", "5", "7", "7", "7", "1 h", "0 q"}},
      {CH_LTF, {"0", "0", "6", "6", "6", "3", "8", "12", "0", "8", "8", "4", "0 half"}},
      {CH_RTF, {"1", "1", "7", "7", "7", "4", "9", "13", "1", "9", "9", "5", "0 half"}},
      {CH_LTB, {"0 h", "4", "4", "8", "8", "3+9 h", "10", "16", "6", "10", "8 h", "4 h", "0 q"}},
      {CH_RTB, {"1 h", "5", "5", "9", "9", "4+9 h", "11", "17", "7", "11", "9 h", "5 h", "0 q"}},
      {CH_MONO, {"0+1 h", "2", "2", "2", "2", "0", "2", "2", "2", "2", "2", "2", "0"}},
      {CH_L2, {"0", "0", "0", "0", "0", "1", "0", "6", "0", "0", "0", "0", "0 half"}},
      {CH_R2, {"1", "1", "1", "1", "1", "2", "1", "7", "1", "1", "1", "1", "0 half"}},
      {CH_LTF3, {"0", "0", "6", "6", "6", "3", "8", "12", "0", "8", "8", "4", "0 half"}},
      {CH_RTF3, {"1", "1", "7", "7", "7", "4", "9", "13", "1", "9", "9", "5", "0 half"}},
      {CH_L3, {"0", "0", "0", "0", "0", "1", "0", "6", "0", "0", "0", "0", "0 half"}},
      {CH_R3, {"1", "1", "1", "1", "1", "2", "1", "7", "1", "1", "1", "1", "0 half"}},
      {CH_LS5, {"0 h", "4", "4", "4", "4", "7", "6", "4", "6", "6", "6", "0 h", "0 q"}},
      {CH_RS5, {"1 h", "5", "5", "5", "5", "8", "7", "5", "7", "7", "7", "1 h", "0 q"}},
      {CH_LTF2, {"0", "0", "6", "6", "6", "3", "8", "12", "0", "8", "8", "4", "0 half"}},
      {CH_RTF2, {"1", "1", "7", "7", "7", "4", "9", "13", "1", "9", "9", "5", "0 half"}},
      // The 22.2 positions: exact in H, panned to neighbours elsewhere.
      {CH_FL, {"0", "0", "0", "0", "0", "1+5 h", "0+4 h", "0", "0+4 h", "0+4 h", "0+4 h", "0", "0 half"}},
      {CH_FR, {"1", "1", "1", "1", "1", "2+6 h", "1+5 h", "1", "1+5 h", "1+5 h", "1+5 h", "1", "0 half"}},
      {CH_BC, {"0+1 half", "4+5 h", "4+5 h", "4+5 h", "4+5 h", "7+8 h", "6+7 h", "8", "6+7 h", "6+7 h", "6+7 h",
               "0+1 half", "0 q"}},
      {CH_LFE2, {"-", "-", "-", "-", "-", "11", "-", "9", "-", "-", "-", "-", "-"}},
      {CH_TPFC, {"0+1 h", "2", "6+7 h", "6+7 h", "6+7 h", "3+4 h", "8+9 h", "14", "2", "8+9 h", "8+9 h", "4+5 h",
                 "0 h"}},
      {CH_TPC, {"0+1 h", "0+1+4+5 half", "6+7 h", "6+7+8+9 half", "6+7+8+9 half", "3+4+9 third",
                "8+9+10+11 half", "15", "0+1+6+7 half", "8+9+10+11 half", "8+9 h", "4+5 h", "0 half"}},
      {CH_TPSIL, {"0 h", "0+4 h", "4+6 h", "6+8 h", "6+8 h", "3+5 h", "8+10 h", "18", "4", "8+10 h", "4+8 h",
                  "0+4 h", "0 q"}},
      {CH_TPSIR, {"1 h", "1+5 h", "5+7 h", "7+9 h", "7+9 h", "4+6 h", "9+11 h", "19", "5", "9+11 h", "5+9 h",
                  "1+5 h", "0 q"}},
      {CH_TPBC, {"0+1 half", "4+5 h", "4+5 h", "8+9 h", "8+9 h", "9", "10+11 h", "20", "6+7 h", "10+11 h",
                 "8+9 half", "4+5 half", "0 q"}},
      {CH_BTFC, {"0+1 h", "2", "2", "2", "10", "0", "2", "21", "2", "2", "2", "2", "0 h"}},
      {CH_BTFL, {"0", "0", "0", "0", "0", "1", "0", "22", "0", "0", "0", "0", "0 half"}},
      {CH_BTFR, {"1", "1", "1", "1", "1", "2", "1", "23", "1", "1", "1", "1", "0 half"}},
  };
  // The map has static storage, so references into it stay valid after the call.
  return table;
}

// One output channel that an input label feeds, with its linear gain. A label panned to several
// channels gives several terms.
struct Term {
  int channel;
  double gain;
};

// The output channels and gain of `label` in column `column` (0-12).
inline std::vector<Term> cell(ChannelLabel label, int column) {
  // Both lookups use at(), so an unknown label or a column outside the row throws
  // std::out_of_range. A negative column becomes a huge index and throws as well.
  const std::string& text = table().at(label).at(static_cast<size_t>(column));
  std::vector<Term> terms;
  // A dropped input gives an empty list, not a term with gain 0. Going on would also hand "-" to
  // std::stoi, which throws.
  if (text == "-") return terms;
  std::istringstream parts(text);
  // The mark stays empty when the cell has no second word, and the chain below then ends at gain
  // 1.
  std::string channels, mark;
  parts >> channels >> mark;
  // One gain applies to each channel of the cell. Several of the panned cells keep the power at 1:
  // "6+7 h" gives 2 * 0.5 and "3+4+9 third" gives 3 * 1/3. Others, such as "0+1 half", come out
  // lower. A misspelt mark is not reported but counts as gain 1.
  const double gain = mark == "h"       ? std::sqrt(0.5)
                      : mark == "q"     ? std::sqrt(0.125)
                      : mark == "half"  ? 0.5
                      : mark == "third" ? 1.0 / std::sqrt(3.0)
                                        : 1.0;
  // The channel list is the first word only, so splitting at '+' never meets the gain mark.
  std::istringstream list(channels);
  std::string channel;
  while (std::getline(list, channel, '+')) terms.push_back({std::stoi(channel), gain});
  // The terms keep the written order: "0+4 h" gives channel 0 and then channel 4, each with gain
  // 0.7071. A plain "2" gives one term with gain 1.
  return terms;
}

}  // namespace iamf::routing
