// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QTemporaryDir>

/// Points HOME and the XDG directories at a fresh temporary folder for the whole test process, so
/// nothing a test does reaches the real home. Create it before the application object.
class TestHome
{
public:
    TestHome()
    {
        const QString home = m_dir.path();
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
        qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
        qputenv("XDG_STATE_HOME", (home + QStringLiteral("/.local/state")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", (home + QStringLiteral("/run")).toUtf8());
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                               | QFileDevice::ExeOwner);
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

/// A test main that isolates the home folder first.
#define TOLVAN_TEST_MAIN_WITH_HOME(TestClass, AppClass)                                                             \
    int main(int argc, char **argv)                                                                                 \
    {                                                                                                               \
        TestHome home;                                                                                              \
        AppClass app(argc, argv);                                                                                   \
        TestClass test;                                                                                             \
        return QTest::qExec(&test, argc, argv);                                                                     \
    }
