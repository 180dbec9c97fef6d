// The start-up warning about the web engine: shown for an old engine or a missing helper
// program, in the shape of the program's other start-up warning.
#include <gtest/gtest.h>

#include "app/WebEngineCheck.h"

namespace twk {
namespace {

TEST(WebEngineCheck, WarnsOnlyForAnOldEngineOrAMissingHelper) {
  struct {
    TWebEngineInfo Info;
    bool Warns;
  } const Cases[] = {
      {{6, 4, true}, false}, {{6, 2, true}, false}, {{7, 0, true}, false},
      {{6, 1, true}, true},  {{5, 15, true}, true}, {{6, 4, false}, true},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(!WebEngineWarning(C.Info).isEmpty(), C.Warns) << C.Info.Major << "." << C.Info.Minor << " " << C.Info.HelperFound;

  const QString Text = WebEngineWarning({5, 15, true});
  EXPECT_TRUE(Text.startsWith("Qt WebEngine v5.15 found in your system.\r\nThe Tarnwick requires Qt WebEngine v6.2 or later."));
  EXPECT_TRUE(Text.endsWith("Use: /NOWARNING command line parameter to disable this message."));
  EXPECT_TRUE(WebEngineWarning({6, 4, false}).contains("without its QtWebEngineProcess program"));
  // The engine this build runs with passes (the tests would not get this far otherwise).
  EXPECT_EQ(WebEngineWarning(CurrentWebEngine()), QString());
}

}  // namespace
}  // namespace twk
