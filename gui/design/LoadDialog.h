// Asks how chosen model files are loaded: the length unit their coordinates are in and, for
// several files, whether each becomes a model or all form one assembly. The answers are kept in
// two process-wide values that the design actions store in the settings file.
#pragma once

#include <QDialog>

namespace Gui {

class LoadDialog : public QDialog {
    Q_OBJECT

public:
    LoadDialog(int fileCount, QWidget* parent = nullptr);
    ~LoadDialog() override;

    int exec() override;

    // Index into LengthUnitNames of the last chosen unit (1, "mm", at first) and the last choice
    // of "Assemble together".
    static int lengthUnitIndex_;
    static bool loadAsAssembly_;
};

}  // namespace Gui
