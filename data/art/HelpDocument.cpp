/*
 * Lays out Markdown text as an A4 PDF held in memory.
 */
#include "data/art/HelpDocument.h"

#include <QBuffer>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

namespace art {

QByteArray HelpPdf(const QString& markdown) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return {};
  {
    // The writer keeps a pointer to the buffer, so the block destroys it before the buffer is
    // closed and the bytes are returned.
    QPdfWriter writer(&buffer);
    writer.setTitle("Vistrel Help");
    writer.setCreator("Vistrel");
    writer.setResolution(300);
    writer.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 18, 20, 18), QPageLayout::Millimeter));

    QTextDocument document;
    QFont body("DejaVu Sans");
    body.setPointSizeF(10);
    document.setDefaultFont(body);
    document.setMarkdown(markdown);
    // The document has no page size of its own, so print breaks it into pages to fit the writer's
    // layout.
    document.print(&writer);
  }
  buffer.close();
  return bytes;
}

}  // namespace art
