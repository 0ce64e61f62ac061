#include "application.h"
#include "dialogs.h"
#include "exception.h"
#include "forms.h"
#include "mainwindow.h"

int main(int argc, char **argv)
{
    try {
        Application app(argc, argv);
        try {
            CreateForms();
            fVarnel->show();
            app.exec();
        } catch (const Exception &error) {
            ShowException(error);
        } catch (...) {
            ShowException(Exception(QString()));
        }
        DestroyForms();
    } catch (...) {
        // Without an application object there is nothing to show the error with.
    }
    return 0;
}
