#pragma once
// The help file: our Markdown help text laid out on A4 pages as a PDF.
#include <QByteArray>
#include <QString>

namespace art {

// The PDF bytes of the text; empty when it could not be written.
QByteArray HelpPdf(const QString& markdown);

}  // namespace art
