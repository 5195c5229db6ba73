/*
 * Runs one test of the current program in a child process with its own environment, then judges it
 * by exit code and printed summary.
 */
#include "tests/support/x11child.h"

#include <gtest/gtest.h>

#include <QProcess>

namespace vektest {

void RunSelfOnX11(const char* test, const char* marker, int timeoutMs) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLocal8Bit(marker), "1");
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("LC_ALL", "it_IT.UTF-8");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QString::fromLocal8Bit("/proc/self/exe"),
              {QStringLiteral("--gtest_filter=") + QString::fromLocal8Bit(test)});
  ASSERT_TRUE(child.waitForStarted(timeoutMs));
  ASSERT_TRUE(child.waitForFinished(timeoutMs)) << "the child did not finish";
  const QString out = QString::fromLocal8Bit(child.readAll());
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  // A skipped test or a filter that matches nothing also exits with 0, so the summary must show
  // one pass.
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

}  // namespace vektest
