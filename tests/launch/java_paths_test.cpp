// The form each path takes on Java's command line, decided with a made-up system: a code page
// that holds ASCII alone, and short names only where a case gives them.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "launch/java_paths.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

const std::string kTest = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";  // テスト, not in the code page
const std::string kData = "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF";  // データ

struct MadeUpSystem {
  std::map<std::string, std::string> short_names;
  std::vector<std::string> asked;  // paths whose short form was asked for

  PathForms forms() {
    return {
        [](std::string_view text) {
          for (const char c : text)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
          return true;
        },
        [this](const fs::path& p) -> std::optional<fs::path> {
          asked.push_back(p.string());
          auto it = short_names.find(p.string());
          if (it == short_names.end()) return std::nullopt;
          return fs::path(it->second);
        },
        1252,
    };
  }
};

struct PathCase {
  const char* name;
  std::string path;
  std::map<std::string, std::string> short_names;
  std::string handed;  // empty: a failure, with `failure` as its text
  std::string failure = {};
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

const std::string kHome = "/home/" + kTest;
const std::string kGame = kHome + "/.orvikclient";

class PathForm : public testing::TestWithParam<PathCase> {};

TEST_P(PathForm, IsTheFirstThatFits) {
  MadeUpSystem system{GetParam().short_names, {}};
  auto handed = java_path_argument(GetParam().path, kGame, system.forms());
  if (GetParam().handed.empty()) {
    ASSERT_FALSE(handed.has_value()) << *handed;
    EXPECT_EQ(handed.error().full_text(), GetParam().failure);
  } else {
    ASSERT_TRUE(handed.has_value()) << handed.error().full_text();
    EXPECT_EQ(*handed, GetParam().handed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathForm,
    testing::Values(
        // A path that fits is handed as it is; no short name is asked for.
        PathCase{"FittingPathAsItIs", "/home/jo smith/.orvikclient/assets", {{"/home/jo smith", "/home/JOSMIT~1"}},
                 "/home/jo smith/.orvikclient/assets"},
        // Only the folders down to the last name that does not fit are shortened.
        PathCase{"ShortFormOfTheProfileOnly", kGame + "/libraries/a b/x.jar", {{kHome, "/home/E38C~1"}},
                 "/home/E38C~1/.orvikclient/libraries/a b/x.jar"},
        PathCase{"ShortFormDownToTheLastNameThatDoesNotFit", kHome + "/" + kData + "/natives",
                 {{kHome + "/" + kData, "/home/E38C~1/E38D~1"}}, "/home/E38C~1/E38D~1/natives"},
        // No short names on the volume: relative to the game's working folder.
        PathCase{"RelativeWithoutShortNames", kGame + "/libraries/org/x.jar", {}, "libraries/org/x.jar"},
        PathCase{"TheWorkingFolderItself", kGame, {}, "."},
        // A short form that still does not fit counts for nothing.
        PathCase{"ShortFormThatDoesNotFit", kGame + "/assets", {{kHome, kHome}}, "assets"},
        // Outside the working folder with no short name: nothing fits.
        PathCase{"OutsideTheWorkingFolder", "/opt/" + kTest + "/x.jar", {}, "",
                 "Java cannot be given /opt/" + kTest + "/x.jar: /opt/" + kTest +
                     " has a name that cannot be written in the system's code page (1252) and no short (8.3) name "
                     "to stand in for it"},
        // Inside it, a name below the working folder that does not fit is the one named.
        PathCase{"NameBelowTheWorkingFolder", kGame + "/libraries/" + kData + "/x.jar", {}, "",
                 "Java cannot be given " + kGame + "/libraries/" + kData + "/x.jar: " + kGame + "/libraries/" + kData +
                     " has a name that cannot be written in the system's code page (1252) and no short (8.3) name "
                     "to stand in for it"}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST(PathForm, AsksForTheShortFormOfNothingMoreThanItNeeds) {
  MadeUpSystem system{{{kHome, "/home/E38C~1"}}, {}};
  EXPECT_EQ(java_path_argument(kGame + "/versions/1.8.9/natives", kGame, system.forms()).value(),
            "/home/E38C~1/.orvikclient/versions/1.8.9/natives");
  EXPECT_EQ(system.asked, std::vector<std::string>{kHome});
  system.asked.clear();
  EXPECT_EQ(java_path_argument("/usr/lib/jvm/x.jar", kGame, system.forms()).value(), "/usr/lib/jvm/x.jar");
  EXPECT_EQ(system.asked, std::vector<std::string>{});
}

struct ProgramCase {
  const char* name;
  std::string program;
  std::map<std::string, std::string> short_names;
  std::string handed;  // empty: a failure
};
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class ProgramForm : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramForm, FindsItsOwnFiles) {
  MadeUpSystem system{GetParam().short_names, {}};
  auto handed = java_program_argument(GetParam().program, system.forms());
  if (GetParam().handed.empty()) {
    ASSERT_FALSE(handed.has_value()) << *handed;
    EXPECT_EQ(handed.error().message(), "Java cannot be given " + GetParam().program);
  } else {
    ASSERT_TRUE(handed.has_value()) << handed.error().full_text();
    EXPECT_EQ(*handed, GetParam().handed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramForm,
    testing::Values(ProgramCase{"FittingPath", "/usr/lib/jvm/java-8/bin/java", {}, "/usr/lib/jvm/java-8/bin/java"},
                    ProgramCase{"BareName", "javaw", {}, "javaw"},
                    // The system finds a bare name: it is not a path to shorten.
                    ProgramCase{"BareNameThatDoesNotFit", kTest, {}, kTest},
                    ProgramCase{"ShortForm", kGame + "/runtime/bin/java", {{kHome, "/home/E38C~1"}},
                                "/home/E38C~1/.orvikclient/runtime/bin/java"},
                    // A program asks the system for its own path: a relative form would not do.
                    ProgramCase{"NoShortForm", kGame + "/runtime/bin/java", {}, ""}),
    [](const testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

// Linux hands every path as it is.
TEST(PathForm, ThisSystemHandsPathsAsTheyAre) {
  const PathForms forms = PathForms::system();
  EXPECT_EQ(java_path_argument(kGame + "/assets", kGame, forms).value(), kGame + "/assets");
  EXPECT_EQ(java_program_argument(kGame + "/java", forms).value(), kGame + "/java");
}

}  // namespace
}  // namespace orvik
