/*
 * Routes every file and folder question through one process-wide handler. When a handler is set it
 * answers the request; otherwise the matching static QFileDialog function shows the system dialog.
 * The single-name functions build a request, pass it to Ask and keep the first name, so a cancel
 * comes back as a null QString. SetFileDialogHandler swaps the handler and returns the old one, so
 * a test can put it back afterwards.
 */
#include "gui/kit/FileDialogs.h"

#include <QFileDialog>

namespace Gui {

namespace {

// A function-local static, so the handler exists before its first use from any translation unit
// and starts empty.
FileDialogHandler& Handler() {
    static FileDialogHandler handler;
    return handler;
}

QStringList Ask(const FileDialogRequest& request) {
    // A set handler replaces the dialog for every kind, and its list is returned as it is, even
    // with several names for a single-name kind.
    if (Handler()) return Handler()(request);
    switch (request.kind) {
        case FileDialogRequest::Kind::OpenFile: {
            const QString name = QFileDialog::getOpenFileName(request.parent, request.caption,
                                                              request.directory, request.filter);
            // QFileDialog gives an empty string on cancel; it becomes an empty list so every kind
            // reports a cancel the same way.
            return name.isEmpty() ? QStringList() : QStringList{name};
        }
        case FileDialogRequest::Kind::OpenFiles:
            return QFileDialog::getOpenFileNames(request.parent, request.caption, request.directory,
                                                 request.filter);
        case FileDialogRequest::Kind::SaveFile: {
            const QString name = QFileDialog::getSaveFileName(request.parent, request.caption,
                                                              request.directory, request.filter);
            return name.isEmpty() ? QStringList() : QStringList{name};
        }
        case FileDialogRequest::Kind::ExistingDirectory: {
            const QString name = QFileDialog::getExistingDirectory(request.parent, request.caption,
                                                                   request.directory);
            return name.isEmpty() ? QStringList() : QStringList{name};
        }
    }
    // Reached only for a kind value outside the enumerators.
    return {};
}

QString First(const QStringList& names) { return names.isEmpty() ? QString() : names.first(); }

}  // namespace

FileDialogHandler SetFileDialogHandler(FileDialogHandler handler) {
    // The moved-from static is left valid but unspecified; the next line overwrites it at once.
    FileDialogHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                        const QString& filter) {
    return First(Ask({FileDialogRequest::Kind::OpenFile, parent, caption, directory, filter}));
}

QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& directory,
                             const QString& filter) {
    return Ask({FileDialogRequest::Kind::OpenFiles, parent, caption, directory, filter});
}

QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& directory,
                        const QString& filter) {
    return First(Ask({FileDialogRequest::Kind::SaveFile, parent, caption, directory, filter}));
}

QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& directory) {
    // The directory dialog takes no filter, so the request's filter stays empty.
    return First(Ask({FileDialogRequest::Kind::ExistingDirectory, parent, caption, directory, {}}));
}

}  // namespace Gui
