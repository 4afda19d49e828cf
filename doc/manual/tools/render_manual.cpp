// Renders an HTML manual, with the pictures it refers to, into a PDF: a build step with nothing
// but Qt, so the normal build produces the manuals beside the program.
//
//   render_manual INPUT.html OUTPUT.pdf TITLE [PREVIEW_FOLDER]
//
// With a preview folder, each page is also drawn as page-N.png there, to look at the layout
// without a PDF viewer.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QMarginsF>
#include <QPainter>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <QUrl>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[])
{
    // Fonts need a GUI application; no window is ever shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s INPUT.html OUTPUT.pdf TITLE [PREVIEW_FOLDER]\n", argv[0]);
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    QFile html(input);
    if (!html.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }

    const QString source = QString::fromUtf8(html.readAll());
    QTextDocument document;
    document.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    // Pictures are found relative to the HTML file; a missing one fails the build.
    const QDir folder = QFileInfo(input).absoluteDir();
    const QRegularExpression images(QStringLiteral("<img[^>]*\\ssrc=\"([^\"]+)\""));
    for (auto it = images.globalMatch(source); it.hasNext();) {
        const QString name = it.next().captured(1);
        const QImage image(folder.filePath(name));
        if (image.isNull()) {
            std::fprintf(stderr, "%s: cannot read picture %s\n", argv[1], qPrintable(name));
            return 1;
        }
        document.addResource(QTextDocument::ImageResource, QUrl(name), image);
    }
    document.setHtml(source);

    QPdfWriter writer(output);
    writer.setTitle(QString::fromUtf8(argv[3]));
    writer.setCreator(QStringLiteral("TaveloConf"));
    writer.setResolution(150);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(18, 18, 18, 18),
                                     QPageLayout::Millimeter));
    document.print(&writer);
    if (argc == 5) {
        // Laid out like print() does: in screen units on the page's text area.
        const QSizeF area = writer.pageLayout().paintRect(QPageLayout::Point).size() * (96.0 / 72.0);
        std::unique_ptr<QTextDocument> pages(document.clone());
        pages->setPageSize(area);
        const QDir previews(QString::fromLocal8Bit(argv[4]));
        QDir().mkpath(previews.path());
        for (int page = 0; page < pages->pageCount(); ++page) {
            QImage image(area.toSize(), QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.translate(0, -page * area.height());
            pages->drawContents(&painter, QRectF(QPointF(0, page * area.height()), area));
            painter.end();
            image.save(previews.filePath(QStringLiteral("page-%1.png").arg(page + 1)));
        }
    }
    if (!QFileInfo(output).size()) {
        std::fprintf(stderr, "nothing written to %s\n", argv[2]);
        return 1;
    }
    return 0;
}
