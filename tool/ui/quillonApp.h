/* SPDX-License-Identifier: MIT */
// The application object: makes the toolkit ready, runs the main window
// modally, and ends the program when it closes.
#ifndef QUILLON_UI_QUILLONAPP_H
#define QUILLON_UI_QUILLONAPP_H

#include <QApplication>
#include <QTranslator>

namespace quillon {

class CQuillonApp {
public:
    CQuillonApp(int& argc, char** argv);
    // Runs the main window; returns the program's exit status when it ends.
    int InitInstance();

private:
    QApplication app_;
    // The toolkit's own texts (context menus, standard buttons) in Chinese.
    QTranslator toolkitTexts_;
};

}  // namespace quillon

#endif  // QUILLON_UI_QUILLONAPP_H
