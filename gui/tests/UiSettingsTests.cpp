#include <gtest/gtest.h>

#include <QSettings>
#include <filesystem>
#include <string>

#include "GuiTestSupport.h"
#include "base/tests/TestSupport.h"
#include "gui/kit/InterfaceUiClass.h"

namespace {

// A settings file that cannot be read is kept as "settings.ini.bck" before the first rewrite:
// one that does not parse is copied, a named pipe is moved aside without being opened.
TEST(UiSettings, UnreadableFileIsKeptBeforeTheFirstRewrite) {
    const std::filesystem::path file = GuiTest::SettingsFile();
    const std::filesystem::path backup = file.string() + ".bck";
    const std::string garbage("\x00\x01[layout\xff\n[last\nvalid=", 22);
    TestSupport::WriteFile(file, garbage);
    {
        const std::unique_ptr<QSettings> settings = Gui::OpenUiSettings();
        settings->setValue("last/valid", true);
    }
    EXPECT_EQ(TestSupport::ReadFile(backup), garbage);
    EXPECT_NE(TestSupport::ReadFile(file), garbage);
    {
        const std::unique_ptr<QSettings> settings = Gui::OpenUiSettings();
        EXPECT_TRUE(settings->value("last/valid").toBool());
        settings->setValue("last/valid", false);
    }
    // Once the file reads again, the backup stays as it was.
    EXPECT_EQ(TestSupport::ReadFile(backup), garbage);

    std::filesystem::remove(file);
    std::filesystem::remove(backup);
    {
        const TestSupport::NamedPipe pipe(file);
        {
            const std::unique_ptr<QSettings> settings = Gui::OpenUiSettings();
            settings->setValue("last/valid", true);
        }
        EXPECT_FALSE(pipe.OpenedForReading());
        EXPECT_TRUE(std::filesystem::is_fifo(backup));
        EXPECT_TRUE(std::filesystem::is_regular_file(file));
    }
    std::filesystem::remove(file);
    std::filesystem::remove(backup);
}

// Binary content that the settings object would read without complaint is kept as well, and a
// backup from an earlier start is never overwritten: each unreadable file gets a name of its own.
TEST(UiSettings, BinaryFilesAreKeptAndEarlierBackupsStay) {
    const std::filesystem::path file = GuiTest::SettingsFile();
    const std::filesystem::path backup = file.string() + ".bck";
    const std::string good = "[last]\nvalid=true\n";
    TestSupport::WriteFile(backup, good);
    std::string binary(16384, '\0');
    std::uint32_t state = 12345;
    for (char& c : binary) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    const std::string unparsable = "[layout\n";
    for (const std::string& content : {binary, unparsable}) {
        TestSupport::WriteFile(file, content);
        {
            const std::unique_ptr<QSettings> settings = Gui::OpenUiSettings();
            settings->setValue("last/valid", true);
        }
        EXPECT_NE(TestSupport::ReadFile(file), content);
    }
    EXPECT_EQ(TestSupport::ReadFile(backup), good);
    EXPECT_EQ(TestSupport::ReadFile(file.string() + ".1.bck"), binary);
    EXPECT_EQ(TestSupport::ReadFile(file.string() + ".2.bck"), unparsable);
    for (const char* name : {".bck", ".1.bck", ".2.bck"})
        std::filesystem::remove(file.string() + name);
    std::filesystem::remove(file);
}

}  // namespace
