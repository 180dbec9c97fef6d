// The desktop tests run in one QApplication on the offscreen platform, with the program's settings
// in a temporary folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include <unistd.h>

#include "TestSupport.h"
#include "settings/AppSettings.h"
#include "views/OfflineWeb.h"

// The web engine frees some of its objects through a base of another size: a fault of the
// library, not of ours, that would end every browser test under the address sanitizer.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
// Its threads, and the font configuration it reads, keep a few objects to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt6WebEngineCore\nleak:libfontconfig\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  twk::test::TTempDir Home;
  setenv("TARNWICK_REGISTRY", (Home.Path + "/user.reg").c_str(), 1);
  setenv("TARNWICK_SECRET_KEY", (Home.Path + "/secret.key").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (Home.Path + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (Home.Path + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (Home.Path + "/cache").c_str(), 1);
  for (const char* Name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) unsetenv(Name);
  twk::SettingsModuleStart({});
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  twk::RegisterOfflineSchemes();
  int Result = 0;
  {
    QApplication App(argc, argv);
    Result = RUN_ALL_TESTS();
  }
  twk::SettingsModuleEnd();
  return Result;
}
