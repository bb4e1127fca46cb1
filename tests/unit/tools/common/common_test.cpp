// The tools' shared helpers: decimal numbers that never fall into octal or
// hex and name their field, the hex codec, and the command-line convention
// (exit codes, one-line reasons, help per subcommand, '-' for the streams).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/support/process.h"
#include "tools/common/cli.h"
#include "tools/common/hex.h"
#include "tools/common/numbers.h"

namespace {

using cn::tool::ParseDecimal;

TEST(ToolNumbers, DecimalOnlyWithRangeAndField) {
  struct Case {
    const char* text;
    long long lo, hi;
    bool ok;
    long long value;
    const char* error;  // the whole message when !ok
  } cases[] = {
      {"1000", 0, 65535, true, 1000, ""},
      {"01000", 0, 65535, true, 1000, ""},  // never octal 512
      {"0", 0, 0, true, 0, ""},
      {"-0", 0, 10, true, 0, ""},
      {"-32768", -32768, 32767, true, -32768, ""},
      {"-9223372036854775808", -9223372036854775807LL - 1, 9223372036854775807LL, true, -9223372036854775807LL - 1, ""},
      {"9223372036854775807", 0, 9223372036854775807LL, true, 9223372036854775807LL, ""},
      {"4294967295", 0, 4294967295LL, true, 4294967295LL, ""},
      {"65536", 0, 65535, false, 0, "--port: 65536 is out of range (0 to 65535)"},
      {"-1", 0, 65535, false, 0, "--port: -1 is out of range (0 to 65535)"},
      {"99999999999999999999999", 0, 5, false, 0, "--port: 99999999999999999999999 is out of range (0 to 5)"},
      {"9223372036854775808", 0, 9223372036854775807LL, false, 0,
       "--port: 9223372036854775808 is out of range (0 to 9223372036854775807)"},
      {"0x10", 0, 65535, false, 0, "--port: '0x10' is not a decimal number"},
      {"+5", 0, 65535, false, 0, "--port: '+5' is not a decimal number"},
      {" 5", 0, 65535, false, 0, "--port: ' 5' is not a decimal number"},
      {"5 ", 0, 65535, false, 0, "--port: '5 ' is not a decimal number"},
      {"", 0, 65535, false, 0, "--port: '' is not a decimal number"},
      {"-", 0, 65535, false, 0, "--port: '-' is not a decimal number"},
      {"1e3", 0, 65535, false, 0, "--port: '1e3' is not a decimal number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    long long v = 12345;
    std::string error;
    EXPECT_EQ(ParseDecimal("--port", c.text, c.lo, c.hi, &v, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    } else {
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(v, 12345) << "a failed parse leaves the value alone";
    }
  }
  unsigned char byte = 0;
  std::string error;
  EXPECT_FALSE(cn::tool::ParseDecimalAs("byChannel", "300", &byte, &error));
  EXPECT_EQ(error, "byChannel: 300 is out of range (0 to 255)");
  EXPECT_TRUE(cn::tool::ParseDecimalAs("byChannel", "255", &byte, &error));
  EXPECT_EQ(byte, 255);
}

TEST(ToolHex, RoundTripAndReasons) {
  const std::vector<uint8_t> all = [] {
    std::vector<uint8_t> v;
    for (int i = 0; i < 256; ++i) v.push_back(static_cast<uint8_t>(i));
    return v;
  }();
  std::vector<uint8_t> back;
  std::string error;
  ASSERT_TRUE(cn::tool::FromHex(cn::tool::ToHex(all), &back, &error)) << error;
  EXPECT_EQ(back, all);
  ASSERT_TRUE(cn::tool::FromHex(cn::tool::ToHex(all, ' '), &back, &error)) << error;
  EXPECT_EQ(back, all);
  EXPECT_EQ(cn::tool::ToHex(std::vector<uint8_t>{0x00, 0xab, 0x7f}, ' '), "00 ab 7f");

  struct Case {
    const char* text;
    bool ok;
    std::vector<uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"", true, {}, ""},
      {"  \n", true, {}, ""},
      {"DEADbeef", true, {0xde, 0xad, 0xbe, 0xef}, ""},
      {" 01\t02\n03 ", true, {1, 2, 3}, ""},
      {"0 1", false, {}, "a space at character 2 is not a hex digit"},
      {"abc", false, {}, "an odd number of hex digits"},
      {"zz", false, {}, "'z' at character 1 is not a hex digit"},
      {"00g0", false, {}, "'g' at character 3 is not a hex digit"},
      {"0x10", false, {}, "'x' at character 2 is not a hex digit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> out;
    std::string why;
    EXPECT_EQ(cn::tool::FromHex(c.text, &out, &why), c.ok);
    if (c.ok)
      EXPECT_EQ(out, c.bytes);
    else
      EXPECT_EQ(why, c.error);
  }
}

// A small tool on the convention: "copy IN OUT [--limit N]" and "fail".
struct MiniTool {
  CLI::App app{"a tool for the test", "cn-mini"};
  std::string in = "-", out = "-";
  unsigned short limit = 0;
  CLI::App* copy = nullptr;
  CLI::App* fail = nullptr;
  MiniTool() {
    cn::tool::Conform(app, "  cn-mini copy a.txt -\n");
    app.require_subcommand(1);
    copy = app.add_subcommand("copy", "copy IN to OUT");
    copy->add_option("IN", in, "input file, - for standard input")->required();
    copy->add_option("OUT", out, "output file, - for standard output");
    cn::tool::AddNumber(copy, "--limit", &limit, "at most N bytes", 1, 1000);
    fail = app.add_subcommand("fail", "a job that fails");
  }
  int Run(const std::vector<std::string>& args, const std::string& input, std::string* outText, std::string* errText) {
    std::istringstream is(input);
    std::ostringstream os, es;
    const int code = cn::tool::Run(app, args, {is, os, es}, [&]() -> int {
      if (fail->parsed()) throw cn::tool::JobError("the job failed on purpose");
      std::string data, error;
      if (!cn::tool::ReadInput(in, is, &data, &error)) throw cn::tool::JobError(error);
      if (limit && data.size() > limit) throw cn::tool::UsageError("--limit is below the input's size");
      if (!cn::tool::WriteOutput(out, os, data.data(), data.size(), &error)) throw cn::tool::JobError(error);
      return cn::tool::kExitOk;
    });
    *outText = os.str();
    *errText = es.str();
    return code;
  }
};

TEST(ToolConvention, ExitCodesAndMessages) {
  testsupport::TempDir dir("cn-tool-common");
  const std::string file = dir.File("in.txt");
  ASSERT_TRUE(testsupport::WriteFile(file, "file text"));
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;  // a part of standard output ("" : it is empty)
    const char* err;  // a part of the one line on standard error ("" : it is empty)
  } cases[] = {
      {{"--help"}, 0, "usage: cn-mini", ""},
      {{"copy", "--help"}, 0, "--limit", ""},
      {{"copy", "-h"}, 0, "usage: cn-mini copy", ""},
      {{"--version"}, 0, "cn-mini " CN_TEST_PROJECT_VERSION "\n", ""},
      {{"copy", "-"}, 0, "standard text", ""},
      {{"copy", "-", "-"}, 0, "standard text", ""},
      {{"copy", file}, 0, "file text", ""},
      {{"copy", "-", "--limit", "0100"}, 0, "standard text", ""},  // 100, not 64
      {{}, 2, "", "cn-mini: missing command (see cn-mini --help)"},
      {{"dance"}, 2, "", "cn-mini: unknown command 'dance' (see cn-mini --help)"},
      {{"copy"}, 2, "", "IN is required"},
      {{"copy", "-", "--frob"}, 2, "", "--frob"},
      {{"copy", "-", "--limit", "0x10"}, 2, "", "--limit: '0x10' is not a decimal number (see cn-mini copy --help)"},
      {{"copy", "-", "--limit", "5000"}, 2, "", "--limit: 5000 is out of range (1 to 1000)"},
      {{"copy", "-", "--limit", "3"}, 2, "", "cn-mini: --limit is below the input's size (see cn-mini copy --help)"},
      {{"copy", dir.File("missing")}, 1, "", "cn-mini: "},
      {{"copy", "-", dir.File("no/such/dir/out")}, 1, "", "cannot be written"},
      {{"fail"}, 1, "", "cn-mini: the job failed on purpose\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    MiniTool tool;
    std::string out, err;
    EXPECT_EQ(tool.Run(c.args, "standard text", &out, &err), c.code) << err;
    if (*c.out)
      EXPECT_NE(out.find(c.out), std::string::npos) << out;
    else
      EXPECT_EQ(out, "");
    if (*c.err) {
      EXPECT_NE(err.find(c.err), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST(ToolConvention, HelpShowsTheExampleAndEverySubcommand) {
  MiniTool tool;
  std::string out, err;
  ASSERT_EQ(tool.Run({"--help"}, "", &out, &err), 0);
  EXPECT_NE(out.find("example:\n  cn-mini copy a.txt -"), std::string::npos) << out;
  EXPECT_NE(out.find("copy"), std::string::npos) << out;
  EXPECT_NE(out.find("fail"), std::string::npos) << out;
  EXPECT_NE(out.find("--version"), std::string::npos) << out;
}

// A tool of one command: the usage line, its options, then what it does, a
// blank line and the example, whatever line ends the description brings.
TEST(ToolConvention, OneCommandHelpHasItsDescriptionBeforeTheExample) {
  std::string first;
  for (const char* description :
       {"Copies standard input.\nExit status: 0.", "Copies standard input.\nExit status: 0.\n\n"}) {
    SCOPED_TRACE(description);
    CLI::App app{"", "cn-one"};
    cn::tool::ConformWithDescription(app, "  cn-one --limit 3\n", description);
    unsigned short limit = 0;
    cn::tool::AddNumber(&app, "--limit", &limit, "at most N bytes");
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(cn::tool::Run(app, {"--help"}, {in, out, err}, [] { return 1; }), 0);
    const std::string help = out.str();
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(help.rfind("usage: cn-one", 0), 0u) << help;
    const size_t options = help.find("options:\n");
    const size_t limitAt = help.find("--limit N");
    const size_t what = help.find("Copies standard input.\nExit status: 0.\n\nexample:\n  cn-one --limit 3\n");
    ASSERT_NE(options, std::string::npos) << help;
    ASSERT_NE(what, std::string::npos) << help;
    EXPECT_LT(options, limitAt) << help;
    EXPECT_LT(limitAt, what) << help;
    if (first.empty()) first = help;
    EXPECT_EQ(help, first);
  }
}

}  // namespace
