// The built program started as a user starts it (on the harness's display
// and sound server): once its start-up has finished, neither FluidSynth nor
// GStreamer is mapped into the process; they load at the first song only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <fstream>
#include <sstream>

#include "common/files.h"
#include "tests/support/qtwait.h"
#include "tests/support/testenv.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(Executable, StartupMapsNeitherFluidSynthNorGStreamer) {
  vektest::TempDir dir;
  // The update check is the last step of the window's creation: the curl it
  // starts tells that the start-up is over (and fails, as without network).
  const std::string marker = dir.File("curl-started");
  const std::string curl = dir.File("curl");
  std::ofstream(curl) << "#!/bin/sh\n: > '" << marker << "'\nexit 7\n";
  ASSERT_EQ(chmod(curl.c_str(), 0755), 0);

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");  // the program picks its platform itself
  if (env.value("DISPLAY").isEmpty()) env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("PATH", QString::fromStdString(dir.path()) + ":" + env.value("PATH"));
  QProcess program;
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(QString::fromStdString(dir.path()));
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(QStringLiteral(VEK_BINARY_DIR "/vek-player"), QStringList());
  ASSERT_TRUE(program.waitForStarted(30000));

  const bool started = vektest::WaitUntil(
      [&] { return vek::FileExists(marker) || program.state() == QProcess::NotRunning; }, 60000);
  const std::string maps = ReadText("/proc/" + std::to_string(program.processId()) + "/maps");
  const bool running = program.state() == QProcess::Running;
  program.terminate();
  if (!program.waitForFinished(10000)) {
    program.kill();
    program.waitForFinished(10000);
  }
  ASSERT_TRUE(started) << "the program did not finish its start-up";
  ASSERT_TRUE(running) << program.readAll().toStdString();
  ASSERT_NE(maps.find("libQt5Widgets"), std::string::npos) << "the maps were not read";
  EXPECT_EQ(maps.find("libfluidsynth"), std::string::npos);
  EXPECT_EQ(maps.find("libgstreamer"), std::string::npos);
}
