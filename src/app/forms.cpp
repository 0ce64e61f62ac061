/*
 * Builds the windows behind the global pointers fVarnel and Form1, and deletes them in the reverse
 * order.
 */
#include "forms.h"

#include "dialogs.h"
#include "exception.h"
#include "logwindow.h"
#include "mainwindow.h"

namespace {

template<typename Form>
void CreateForm(Form *&reference)
{
    reference = nullptr;
    reference = new Form();
    try {
        // Only this handler is guarded: an exception from the constructor above leaves
        // CreateForms().
        reference->FormCreate();
    } catch (const Exception &error) {
        ShowException(error);
    } catch (...) {
        ShowException(Exception(QString()));
    }
}

} // namespace

void CreateForms()
{
    CreateForm(fVarnel);
    CreateForm(Form1);
}

void DestroyForms()
{
    delete Form1;
    Form1 = nullptr;
    delete fVarnel;
    fVarnel = nullptr;
}
