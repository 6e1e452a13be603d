// The file dialogs of the GUI, behind one replaceable handler: every action that asks for a file
// or folder name calls these instead of QFileDialog, so that tests can answer without a dialog.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace Gui {

struct FileDialogRequest {
    enum class Kind { OpenFile, OpenFiles, SaveFile, ExistingDirectory };
    Kind kind = Kind::OpenFile;
    QWidget* parent = nullptr;
    QString caption;
    QString directory;
    QString filter;
};

// The chosen names; empty when the user cancelled (one name for every kind but OpenFiles).
using FileDialogHandler = std::function<QStringList(const FileDialogRequest&)>;

// Replaces the system dialogs (an empty handler brings them back); returns the handler before.
FileDialogHandler SetFileDialogHandler(FileDialogHandler handler);

QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                        const QString& filter);
QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& directory,
                             const QString& filter);
QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& directory,
                        const QString& filter);
QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& directory);

}  // namespace Gui
