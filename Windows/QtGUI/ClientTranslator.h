#pragma once
// Qt's own translation (a widget's tr(), a form's retranslateUi, Qt's dialogs) answered from
// the client's language tables, so that every text on screen follows the user's language and
// not only the texts that call the client's tr() themselves.
class QCoreApplication;

// Installs the translator into `app` once; later calls for the same application do nothing.
void InstallClientTranslator(QCoreApplication* app);
