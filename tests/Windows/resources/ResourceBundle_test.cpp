/*
 * Checks the picture resources against what the program refers to. One test loads a fixed list of
 * pictures plus an icon for each language code, a second scans the source tree for resource paths
 * and looks each one up, and the third decodes the loading animation frame by frame. The scan
 * reads source files from disk, so the tree under ZUMI_SOURCE_ROOT has to be present when the
 * tests run.
 */
#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QRegularExpression>
#include <set>
#include <QMovie>
#include <QPixmap>

#include "Windows/QtGUI/QtTestApplication.h"
#include "Windows/ZumiUIStaticData.h"

namespace {

using ResourceBundleTest = QtTest;

// The pictures of the welcome window and its sign-in pages.
TEST_F(ResourceBundleTest, WelcomePicturesLoad) {
    const char* const paths[] = {
        ":/welcome/images/welcome/welcome_bg.png",   ":/welcome/images/welcome/close.svg",
        ":/welcome/images/welcome/close_hover.svg",  ":/images/images/logo.svg",
        ":/images/images/zumi.ico",                  ":/images/images/checkbox/tick_off.svg",
        ":/images/images/checkbox/tick_on.svg",      ":/images/images/login/google_logo.png",
        ":/images/images/LanguageIcons/down_arrow.svg",
    };
    for (const char* path : paths) EXPECT_FALSE(QPixmap(path).isNull()) << path;
    EXPECT_EQ(QSize(305, 520), QPixmap(":/welcome/images/welcome/welcome_bg.png").size());
    EXPECT_GE(QIcon(":/images/images/zumi.ico").availableSizes().size(), 2);
    // The icon paths are built from the language codes, for example "pt-BR" gives
    // ":/images/images/LanguageIcons/pt-BR.svg", so a new language needs an icon of that name. The
    // source scan in the next test can't cover these, as its pattern doesn't match the "%1" in the
    // path.
    for (const auto& [code, name] : LanguageOptions) {
        const QString path = QString(":/images/images/LanguageIcons/%1.svg").arg(QString::fromStdString(code));
        EXPECT_FALSE(QPixmap(path).isNull()) << path.toStdString();
    }
}

// Every picture a source of the program names (":/…" in code, style sheets and forms) is in the
// resources and loads; a missing one leaves an empty button or label and a warning in the log.
TEST_F(ResourceBundleTest, EveryPictureTheSourcesNameLoads) {
    const std::set<QString> optional;
    // Group 1 is the path without its colon, which is put back before the lookup. Quotes, brackets
    // and percent signs end a match, so a path completed at run time is passed over.
    const QRegularExpression named(QStringLiteral(R"(:(/[A-Za-z0-9_./ -]+\.(?:svg|png|gif|ico|jpg)))"));
    int seen = 0;
    for (const char* folder : {"Windows", "ApplicationLayer", "UIAbstraction", "MediaService"}) {
        QDirIterator files(QStringLiteral(ZUMI_SOURCE_ROOT "/") + folder, {"*.cpp", "*.h", "*.ui"}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            const QString text = QString::fromUtf8(file.readAll());
            for (auto match = named.globalMatch(text); match.hasNext();) {
                const QString resource = ":" + match.next().captured(1);
                if (optional.count(resource)) continue;
                ++seen;
                EXPECT_TRUE(QFile::exists(resource)) << resource.toStdString() << " named in " << path.toStdString();
                if (!resource.endsWith(".gif") && !resource.endsWith(".ico"))
                    EXPECT_FALSE(QIcon(resource).pixmap(16, 16).isNull()) << resource.toStdString();
            }
        }
    }
    // Counts mentions, not different pictures. Without this bound a wrong source root would yield
    // no files and the test would pass having checked nothing.
    EXPECT_GT(seen, 100);
}

// Every frame decodes, and the frames differ: the spinner turns.
TEST_F(ResourceBundleTest, LoadingAnimationTurns) {
    const QString path = ":/loading/images/loading/loading.gif";
    QMovie movie(path);
    ASSERT_TRUE(movie.isValid());
    QImageReader reader(path);
    QList<QImage> frames;
    // read() returns false at the end and also on a frame it can't decode, so a damaged file only
    // shows as a shorter list; the comparison with the movie's frame count catches that. One
    // common pixel format keeps the frame comparison about the picture.
    for (QImage frame; reader.read(&frame);) frames.append(frame.convertToFormat(QImage::Format_ARGB32));
    ASSERT_GT(frames.size(), 1);
    EXPECT_EQ(movie.frameCount(), frames.size());
    for (qsizetype i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[0].size(), frames[i].size());
        EXPECT_NE(frames[i - 1], frames[i]) << "frame " << i;
    }
}

}  // namespace
