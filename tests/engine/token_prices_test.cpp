// The token prices setting: what a page may store, what it is told when it may not, and what a
// hand-edited settings file gives back.

#include "engine/token_prices.hpp"

#include <gtest/gtest.h>

#include "engine/settings.hpp"
#include "engine_test_support.hpp"

namespace pavora::engine {
namespace {

namespace fs = std::filesystem;
using testing::EngineTest;
using testing::read_text;
using testing::write_text;

const Json kPrices = {{"input", 1.25}, {"cached_input", 0}, {"output", 10}};

// An empty problem means the value is accepted, and the other texts must match in full. The limits
// belong to the accepted range: 0 and 1e6 pass, while -0.01 and 1000001 are refused. The object
// holding just the long key also lacks the three prices, yet its expected text names the unknown
// key, so unknown names are reported ahead of missing ones. A name is cut to at most 40 bytes:
// 5000 letters become 40, and 39 letters followed by a two-byte character become 39.
TEST(TokenPrices, AcceptsNoneOrAllThreeSoundPricesAndNamesTheFirstProblem) {
  struct Case {
    Json value;
    std::string problem;
  };
  for (const auto& c : std::vector<Case>{
           {Json::object(), ""},
           {kPrices, ""},
           {{{"input", 0}, {"cached_input", 0}, {"output", 0}}, ""},
           {{{"input", 1e6}, {"cached_input", 2.5}, {"output", 3}}, ""},
           {Json::array(), "token_prices must be an object"},
           {"1,2,3", "token_prices must be an object"},
           {nullptr, "token_prices must be an object"},
           {{{"input", 1}, {"output", 2}},
            "token_prices needs input, cached_input and output together"},
           {{{"input", 1}, {"cached_input", 1}, {"output", 1}, {"reasoning", 1}},
            "token_prices has no price named reasoning"},
           {{{std::string(5000, 'k'), 1}},
            "token_prices has no price named " + std::string(40, 'k') + "…"},
           // Cut before a two-byte character that would straddle the limit.
           {{{std::string(39, 'k') + "éé", 1}},
            "token_prices has no price named " + std::string(39, 'k') + "…"},
           {{{"input", "1"}, {"cached_input", 0}, {"output", 1}},
            "token_prices.input must be a number"},
           {{{"input", true}, {"cached_input", 0}, {"output", 1}},
            "token_prices.input must be a number"},
           {{{"input", nullptr}, {"cached_input", 0}, {"output", 1}},
            "token_prices.input must be a number"},
           {{{"input", 1}, {"cached_input", -0.01}, {"output", 1}},
            "token_prices.cached_input must not be negative"},
           {{{"input", 1}, {"cached_input", 0}, {"output", 1e6 + 1}},
            "token_prices.output is more than 1000000 per million tokens"},
       }) {
    // The cases have no label, so the dumped value tells which one failed.
    EXPECT_EQ(token_prices_problem(c.value), c.problem) << c.value.dump();
  }
}

class TokenPricesSettingTest : public EngineTest {
 protected:
  fs::path settings_file() const { return data_home_ / "dev.pavora.app" / "settings.json"; }
};

TEST_F(TokenPricesSettingTest, StoredThroughTheSettingsAndRefusedWholeWhenUnsound) {
  EXPECT_EQ(current_settings()["token_prices"], Json::object());

  // The update carries a second setting beside the bad prices. One unsound part refuses the update
  // as a whole, so no settings file may appear, not even for the other setting.
  auto bad =
      update_settings(Json{{"codex_command", ""},
                           {"token_prices", {{"input", -1}, {"cached_input", 0}, {"output", 1}}}});
  EXPECT_EQ(bad.error, "token_prices.input must not be negative");
  EXPECT_FALSE(fs::exists(settings_file()));

  auto saved = update_settings(Json{{"token_prices", kPrices}});
  // The error is dereferenced for the message just when the assertion fails, which is when there
  // is one.
  ASSERT_FALSE(saved.error) << *saved.error;
  EXPECT_EQ(saved.settings["token_prices"], kPrices);
  // The same prices must show up in the answer, in the file and in a later read of the settings.
  EXPECT_EQ(Json::parse(read_text(settings_file()))["token_prices"], kPrices);
  EXPECT_EQ(current_settings()["token_prices"], kPrices);

  // No prices is the default, which the file does not keep.
  ASSERT_FALSE(update_settings(Json{{"token_prices", Json::object()}}).error);
  EXPECT_FALSE(Json::parse(read_text(settings_file())).contains("token_prices"));
}

// The file is written directly, because update_settings would refuse these values. Prices are
// dropped as a set: in the first text cached_input and output are sound, but the negative input
// takes them with it.
TEST_F(TokenPricesSettingTest, AHandEditedFileWithUnsoundPricesGivesNoPrices) {
  fs::create_directories(settings_file().parent_path());
  for (const char* text : {R"({"token_prices": {"input": -3, "cached_input": 0, "output": 1}})",
                           R"({"token_prices": {"input": 1}})", R"({"token_prices": [1, 2, 3]})"}) {
    write_text(settings_file(), text);
    EXPECT_EQ(current_settings()["token_prices"], Json::object()) << text;
  }
}

}  // namespace
}  // namespace pavora::engine
