// The window's services as the program wires them: settings saved to the real file wherever
// the folders are at each save, and every service provided.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/window_app.h"
#include "core/config.h"
#include "core/events.h"
#include "support/fake_services.h"
#include "support/support.h"
#include "ui/app.h"

namespace orvik {
namespace {

using ui::AppServices;
using ui::JobKind;
using ui::LauncherApp;
using test::log_of;
using test::test_account;
using test::test_config;

class App : public ::testing::Test {};

TEST_F(App, ApplyAndSaveWritesTheRealSettingsFile) {
  test::TestHome home;
  LauncherApp app = LauncherApp::create(test_config(), 8192, system_app_services([&home] { return home.places(); }));
  app.config.offline_name = "  Notch ";
  app.config.memory_mb = 5000;
  app.java_path_edit = " /opt/java/bin/java ";
  app.apply_and_save();
  EXPECT_EQ(log_of(app), std::vector<std::string>{"Ready."});
  const LauncherConfig stored = load_config(home.places(), host_target());
  EXPECT_EQ(stored.offline_name, "Notch");
  EXPECT_EQ(stored.memory_mb, 4864u);
  EXPECT_EQ(stored.java_path, "/opt/java/bin/java");
  EXPECT_EQ(stored, app.config);
}

TEST_F(App, SystemServicesSaveWhereThePlacesAreAtEachSave) {
  test::TestHome first;
  test::TestHome second;
  const test::TestHome* current = &first;
  LauncherApp app = LauncherApp::create(test_config(), 8192, system_app_services([&] { return current->places(); }));
  app.config.offline_name = "First";
  app.save_quietly();
  current = &second;
  app.config.offline_name = "Second";
  app.save_quietly();
  EXPECT_EQ(load_config(first.places(), host_target()).offline_name, "First");
  EXPECT_EQ(load_config(second.places(), host_target()).offline_name, "Second");
}

TEST_F(App, SignOutWaitsForTheRunningJob) {
  test::TestHome home;
  LauncherConfig loaded = test_config();
  loaded.account = test_account();
  ASSERT_TRUE(save_config(loaded, home.places()).has_value());
  LauncherApp app = LauncherApp::create(load_config(home.places(), host_target()), 8192, system_app_services([&home] { return home.places(); }));
  ASSERT_TRUE(app.config.account.has_value());

  // A launch that runs on a channel of its own, without starting a real job.
  auto [job, receiver] = make_event_channel();
  app.begin_job(JobKind::Launch, std::move(receiver));
  app.sign_out();
  EXPECT_TRUE(app.config.account.has_value());
  EXPECT_TRUE(load_config(home.places(), host_target()).account.has_value());
  EXPECT_EQ(app.log.back(), "Launch requested.");

  job.send(event::Finished{"Launch started."});
  app.drain_events();
  app.sign_out();
  EXPECT_FALSE(app.config.account.has_value());
  EXPECT_FALSE(load_config(home.places(), host_target()).account.has_value());
  EXPECT_EQ(app.log.back(), "Signed out.");
  EXPECT_EQ(ui::identity_line(app.config), "Offline as Steve");
}

TEST(SystemServices, AreAllProvided) {
  const AppServices s = system_app_services([] { return Places::below("/home/player"); });
  EXPECT_TRUE(s.save_config && s.start_launch && s.start_login && s.open_folder && s.open_link && s.choose_java &&
              s.places && s.program_found);
}

}  // namespace
}  // namespace orvik
