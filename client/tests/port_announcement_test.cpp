/*
 * Checks how the engine's announcement of its port is read from its output.
 * parse_port_announcements returns the port of every well-formed ENGINE_PORT line in order,
 * parse_port_line judges a single line, and OutputLines turns output that arrives in arbitrary
 * pieces into whole lines, cutting overlong runs. A line counts only if the name is exact and
 * upper case, the equals sign follows it directly, and the value is a decimal port from 1 to
 * 65535.
 */
#include "core/port_announcement.h"
#include "base/output_lines.h"
#include "test_support.h"

namespace dpz::test {
namespace {

TEST(PortAnnouncement, AcceptsOnlyWellFormedLines) {
  struct Case {
    const char* name;
    std::string payload;
    std::vector<std::uint16_t> ports;
  };
  // Blanks, Unicode spaces included, may surround the line and the number, but not sit inside the
  // number or before the equals sign. One plus sign and leading zeros are accepted, so "0008080"
  // gives 8080; zero, any minus, a second plus and values past 65535 give nothing. Lines are
  // judged one by one: a bad line, even invalid UTF-8, drops only itself.
  const std::vector<Case> cases = {
      {"plain line", "ENGINE_PORT=8080\n", {8080}},
      {"carriage return before the line feed", "ENGINE_PORT=8080\r\n", {8080}},
      {"no line feed at the end", "ENGINE_PORT=8080", {8080}},
      {"blanks around the line and the number", " \t ENGINE_PORT=  8080 \t\r\n", {8080}},
      {"Unicode white space around", "\u00a0ENGINE_PORT=\u20038080\u3000\n", {8080}},
      {"one leading plus", "ENGINE_PORT=+8080\n", {8080}},
      {"leading zeros", "ENGINE_PORT=0008080\n", {8080}},
      {"the largest port", "ENGINE_PORT=65535\n", {65535}},
      {"the smallest port", "ENGINE_PORT=1\n", {1}},
      {"zero", "ENGINE_PORT=0\n", {}},
      {"zeros only", "ENGINE_PORT=000\n", {}},
      {"minus sign", "ENGINE_PORT=-8080\n", {}},
      {"minus zero", "ENGINE_PORT=-0\n", {}},
      {"plus alone", "ENGINE_PORT=+\n", {}},
      {"minus alone", "ENGINE_PORT=-\n", {}},
      {"two plus signs", "ENGINE_PORT=++8080\n", {}},
      {"above 65535", "ENGINE_PORT=65536\n", {}},
      {"far above 65535", "ENGINE_PORT=99999999999999999999\n", {}},
      {"trailing letter", "ENGINE_PORT=8080a\n", {}},
      {"blank inside the number", "ENGINE_PORT=80 80\n", {}},
      {"no value", "ENGINE_PORT=\n", {}},
      {"blanks only as value", "ENGINE_PORT=   \n", {}},
      {"lower case", "engine_port=8080\n", {}},
      {"blank before the equals sign", "ENGINE_PORT =8080\n", {}},
      {"text before the name", "port ENGINE_PORT=8080\n", {}},
      {"other output", "listening\n", {}},
      {"empty payload", "", {}},
      {"invalid UTF-8 in another line", "\xff\xfe\nENGINE_PORT=8080\n", {8080}},
      {"two lines: the second wins", "ENGINE_PORT=1000\nENGINE_PORT=2000\n", {1000, 2000}},
      {"a valid line between invalid ones",
       "ENGINE_PORT=0\r\nENGINE_PORT=3000\r\nENGINE_PORT=x\n",
       {3000}},
      {"empty lines around", "\n\nENGINE_PORT=4000\n\n", {4000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is a list in output order, so two valid lines give both ports, the first one
    // first.
    EXPECT_EQ(parse_port_announcements(c.payload), c.ports);
  }
}

TEST(PortAnnouncement, InvalidUtf8InTheLineIsNotAPort) {
  // Invalid UTF-8 anywhere in the line itself rules it out, whether after the number, as the whole
  // value, or before the name.
  EXPECT_EQ(parse_port_line("ENGINE_PORT=80\xff"), std::nullopt);
  EXPECT_EQ(parse_port_line("ENGINE_PORT=\xff"), std::nullopt);
  EXPECT_EQ(parse_port_line("\xff"
                            "ENGINE_PORT=80"),
            std::nullopt);
}

TEST(OutputLines, HandsOutWholeLinesWhateverPiecesArrive) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;  // the last one may come from the end of the stream
  };
  // Lines keep their terminators, carriage returns included, and a carriage return split from its
  // line feed is joined back to it; empty pieces add nothing, and a tail without a line feed comes
  // out only through finish.
  const std::vector<Case> cases = {
      {"one line in one piece", {"ENGINE_PORT=12345\n"}, {"ENGINE_PORT=12345\n"}},
      {"a port line cut in two", {"ENGINE_PORT=12", "345\n"}, {"ENGINE_PORT=12345\n"}},
      {"cut before the line feed", {"ENGINE_PORT=12345", "\n"}, {"ENGINE_PORT=12345\n"}},
      {"cut between carriage return and line feed", {"a\r", "\nb\r\n"}, {"a\r\n", "b\r\n"}},
      {"several lines in one piece", {"a\nb\n\nc\n"}, {"a\n", "b\n", "\n", "c\n"}},
      {"byte by byte", {"a", "b", "\n", "c"}, {"ab\n", "c"}},
      {"an unterminated rest at the end", {"a\nrest"}, {"a\n", "rest"}},
      {"nothing at all", {}, {}},
      {"empty pieces", {"", "a", "", "\n", ""}, {"a\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputLines splitter;
    std::vector<std::string> lines;
    for (const auto& piece : c.pieces) {
      for (auto& line : splitter.feed(piece)) lines.push_back(std::move(line));
    }
    // finish hands out the unterminated rest, if there is one, a single time; the second call
    // below must return nullopt.
    if (auto rest = splitter.finish()) lines.push_back(std::move(*rest));
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(splitter.finish(), std::nullopt);
  }
}

TEST(OutputLines, CutsOutputWithoutLineBreaksIntoBoundedPieces) {
  OutputLines splitter;
  // Two full pieces plus ten bytes: feed cuts two pieces of exactly kLongestPiece and keeps the
  // last ten bytes back.
  const std::string endless(OutputLines::kLongestPiece * 2 + 10, 'x');
  const auto lines = splitter.feed(endless);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), OutputLines::kLongestPiece);
  EXPECT_EQ(lines[1].size(), OutputLines::kLongestPiece);
  // The ten bytes kept back stay at the head of the line that the next feed completes.
  EXPECT_EQ(splitter.feed("y\n"), std::vector<std::string>{std::string(10, 'x') + "y\n"});
}

}  // namespace
}  // namespace dpz::test
