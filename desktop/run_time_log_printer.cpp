/*
 * Lays out the log lines as one plain-text document in a 9-point fixed-width font, sized to the
 * printer's page. It then paints that document onto the printer one page at a time. The
 * default-printer variant builds a QPrinter for the system default and hands over to the first.
 */
#include "desktop/run_time_log_printer.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextDocument>
#include <QTextOption>

namespace travesko::desktop {

Status printRunTimeLog(const QStringList &lines, QPrinter &printer)
{
    if (lines.isEmpty())
        return makeError(ErrorCode::InvalidArgument, QStringLiteral("RunTime Log: empty, nothing to print"));
    QPainter painter;
    // A printer with no name, as with PDF output, is named by its output file in the error.
    if (!painter.begin(&printer))
        return makeError(ErrorCode::Io,
            QStringLiteral("RunTime Log: printer %1 cannot be opened")
                .arg(printer.printerName().isEmpty() ? printer.outputFileName() : printer.printerName()));

    QTextDocument document;
    // The layout uses the printer as its paint device, so the font metrics and the page size are
    // both in the printer's pixels, the unit that paintRectPixels gives.
    document.documentLayout()->setPaintDevice(&printer);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
    document.setDefaultFont(font);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    // The margin is zero because the paint rectangle already leaves out the page margins.
    document.setDocumentMargin(0);
    const QSizeF page = printer.pageLayout().paintRectPixels(printer.resolution()).size();
    document.setPageSize(page);
    document.setPlainText(lines.join(QLatin1Char('\n')));

    const int pages = document.pageCount();
    for (int index = 0; index < pages; ++index) {
        if (index > 0)
            printer.newPage();
        painter.save();
        // For each page, the painter is shifted up by that many page heights and drawing is
        // clipped to that page's band. With a page height of 1000, the third page (index 2) draws
        // document y 2000..3000 at painter y 0.
        painter.translate(0, -index * page.height());
        document.drawContents(&painter, QRectF(QPointF(0, index * page.height()), page));
        painter.restore();
    }
    painter.end();
    return Status::success();
}

Status printRunTimeLogOnDefaultPrinter(const QStringList &lines, const QString &documentName)
{
    const QPrinterInfo defaultPrinter = QPrinterInfo::defaultPrinter();
    if (defaultPrinter.isNull())
        return makeError(ErrorCode::NotFound, QStringLiteral("RunTime Log: no default printer is set up"));
    QPrinter printer(defaultPrinter);
    printer.setDocName(documentName);
    return printRunTimeLog(lines, printer);
}

} // namespace travesko::desktop
