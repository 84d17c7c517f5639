/*
 * Checks which folder the program works in and where it looks for its help page. The folder choice
 * is tried first on made-up paths and flags, then on temporary folders, where inspectFolder reads
 * such flags from the disk and prepareWorkingDirectory also creates what is missing. One case runs
 * in a child process under an ordinary user, because root's rights would hide the read-only
 * folder. The help search receives its existence check as a function, so it needs no files at all.
 */
#include "common/FilePlaces.h"

#include "support/AsOtherUser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrel::files;

namespace {

struct FolderCase
{
    // Becomes the end of the test's name, so it must be unique among the rows and use only
    // letters, digits and underscores.
    const char *name;
    bool writable;
    bool holdsFiles;
    const char *xdgDataHome;
    const char *expected;
};

class WorkingDirectoryChoice : public ::testing::TestWithParam<FolderCase>
{
};

const QString kHome = QStringLiteral("/home/ivan");
const QString kStart = QStringLiteral("/srv/ups");

} // namespace

TEST_P(WorkingDirectoryChoice, KeepsAUsersOwnFolderElseUsesTheDataFolder)
{
    const FolderCase &c = GetParam();
    // The start folder is kept only when both flags are true, and then even a set XDG_DATA_HOME
    // does not move it. Otherwise the data folder is used: "/data/" gives "/data/kestrel", without
    // a doubled slash.
    const StartFolder start{kStart, c.writable, c.holdsFiles};
    EXPECT_EQ(chooseWorkingDirectory(start, QString::fromUtf8(c.xdgDataHome), kHome),
              QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, WorkingDirectoryChoice,
    ::testing::Values(FolderCase{"WritableWithFiles", true, true, "", "/srv/ups"},
                      FolderCase{"WritableWithFilesXdgSet", true, true, "/data", "/srv/ups"},
                      // A launcher starts programs in the home folder: no files there, none scattered.
                      FolderCase{"WritableEmpty", true, false, "", "/home/ivan/.local/share/kestrel"},
                      FolderCase{"WritableEmptyXdgSet", true, false, "/data", "/data/kestrel"},
                      FolderCase{"UnwritableWithFiles", false, true, "", "/home/ivan/.local/share/kestrel"},
                      FolderCase{"UnwritableEmpty", false, false, "", "/home/ivan/.local/share/kestrel"},
                      FolderCase{"UnwritableXdgSet", false, false, "/data/", "/data/kestrel"},
                      // A relative XDG_DATA_HOME is invalid and ignored.
                      FolderCase{"XdgRelative", false, false, "data", "/home/ivan/.local/share/kestrel"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(UserDataFolder, WithoutHomeOrXdgTheStartFolderStays)
{
    // With nothing to build a path from, the data folder is empty, and the choice below falls back
    // to the start folder although it is not writable, rather than returning an empty path.
    EXPECT_TRUE(userDataFolder({}, {}).isEmpty());
    EXPECT_EQ(chooseWorkingDirectory(StartFolder{kStart, false, false}, {}, {}), kStart);
}

// The same choice made on real folders: the marker files are recognised and the data folder is
// created when missing.
TEST(PrepareWorkingDirectory, OnRealFolders)
{
    QTemporaryDir root;
    const QString own = root.filePath(QStringLiteral("own"));
    const QString empty = root.filePath(QStringLiteral("empty"));
    const QString xdg = root.filePath(QStringLiteral("xdg"));
    ASSERT_TRUE(QDir().mkpath(own) && QDir().mkpath(empty));
    // An empty file is enough: the folder is recognised although there is nothing in the file to
    // read.
    QFile ini(QDir(own).filePath(QStringLiteral("comports.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.close();

    const StartFolder ownFolder = inspectFolder(own);
    EXPECT_TRUE(ownFolder.writable);
    EXPECT_TRUE(ownFolder.holdsKestrelFiles);
    EXPECT_FALSE(inspectFolder(empty).holdsKestrelFiles);

    EXPECT_EQ(prepareWorkingDirectory(own, xdg, QStringLiteral("/nonexistent")).path, own);
    EXPECT_FALSE(QDir(xdg).exists()) << "nothing is created when the start folder is kept";

    // The xdg folder does not exist yet, as checked just above, so both it and the kestrel folder
    // inside it have to be created.
    const WorkingDirectory fromEmpty = prepareWorkingDirectory(empty, xdg, QStringLiteral("/nonexistent"));
    EXPECT_EQ(fromEmpty.path, QDir(xdg).filePath(QStringLiteral("kestrel")));
    EXPECT_TRUE(fromEmpty.problem.isEmpty());
    EXPECT_TRUE(QDir(fromEmpty.path).exists()) << "the data folder is created";

    // A data folder that cannot be made: the start folder stays, and the reason is given.
    QFile blocker(root.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A regular file stands where the data folder's parent should be, so creating a folder under
    // it fails even for root, which mere permissions would not ensure.
    const WorkingDirectory blocked = prepareWorkingDirectory(empty, blocker.fileName(), {});
    EXPECT_EQ(blocked.path, empty);
    EXPECT_FALSE(blocked.problem.isEmpty());
}

// Root may write in any folder, so the choice is made by an ordinary user: the folder is
// read-only to it whoever owns it, and the data folder's parent is open to it.
TEST(PrepareWorkingDirectory, AnUnwritableFolderWithFilesIsLeft)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString locked = root.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    QFile ini(QDir(locked).filePath(QStringLiteral("kestrel.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.close();
    // QTemporaryDir makes its folder for the owner alone. Without wider rights the ordinary user
    // could neither reach the locked folder nor create xdg beside it.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0777), 0);
    // Done after the file is written, since nothing can be added to the folder by an ordinary user
    // from here on.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    const QString xdg = root.filePath(QStringLiteral("xdg"));

    // The child can hand back only bytes, so the path and the problem travel as one text with a
    // line break between them.
    const ChildRun run = runAsOrdinaryUser([&] {
        const WorkingDirectory chosen = prepareWorkingDirectory(locked, xdg, {});
        return (chosen.path + QLatin1Char('\n') + chosen.problem).toUtf8();
    });
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    // Checked after the rights are restored, because a failed assertion leaves the test at once
    // and the temporary folder must still be removable.
    ASSERT_TRUE(run.ran) << run.problem.toStdString();
    // Nothing may follow the line break: that shows the problem was empty as well as the path
    // right.
    EXPECT_EQ(QString::fromUtf8(run.output),
              root.filePath(QStringLiteral("xdg/kestrel")) + QLatin1Char('\n'));
    EXPECT_TRUE(QDir(xdg).exists(QStringLiteral("kestrel")));
}

TEST(HelpPage, IsLookedForNextToTheProgramThenInTheWorkingDirectoryThenInShare)
{
    const QStringList places =
        helpPlaces(QStringLiteral("/opt/kestrel/bin"), QStringLiteral("/home/ivan/ups"));
    // Guards the indexing below; further places may follow these three.
    ASSERT_GE(places.size(), 3);
    EXPECT_EQ(places[0], QStringLiteral("/opt/kestrel/bin/help/index.html"));
    EXPECT_EQ(places[1], QStringLiteral("/home/ivan/ups/help/index.html"));
    EXPECT_EQ(places[2], QStringLiteral("/opt/kestrel/share/kestrel/help/index.html"))
        << "the share folder of the prefix the program runs from";

    // Each row lists the files that exist. The earliest place in the list wins, so with the second
    // and third present the second is returned, and with none present the result is empty.
    const struct
    {
        QStringList present;
        QString expected;
    } cases[] = {
        {places, places[0]},
        {{places[1], places[2]}, places[1]},
        {{places[2]}, places[2]},
        {{}, QString()},
    };
    for (const auto &c : cases) {
        const QString found = findHelpPage(places, [&](const QString &p) { return c.present.contains(p); });
        EXPECT_EQ(found, c.expected) << c.present.join(' ').toStdString();
    }
}
