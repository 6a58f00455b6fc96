// The window around a listing: Enter and F5 run queries, the line above the
// records says what is listed, several types are named in the pane, newest
// first is remembered, and nothing clips at the smallest window size.
#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QTextCodec>
#include <QUrl>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QSettings>
#include <QStackedWidget>
#include <QtTest>

#include <QCryptographicHash>

#include <vxSyslog/CommittedCopy.h>

#include "FocusRing.h"
#include "InterruptedWrite.h"
#include "PaneFindBar.h"
#include "QuarrowTestSupport.h"
#include "MachineChooser.h"
#include "TypeChooser.h"

using namespace QuarrowTest;

Q_DECLARE_METATYPE(QuarrowTest::Row)

namespace {

const QList<Row> kRows = {
    {"2024-05-01 00:00:00", 3, "主轴温度过高"},
    {"2024-05-01 06:00:00", 0, "进给倍率 80%"},
    {"2024-05-01 09:00:00", 2, "motor ok"},
    {"2024-05-01 12:00:00", 3, "Motor 过载"},
    {"2024-05-01 23:59:59", 0, "最后一秒"},
};

QString labelText(const Viewer& v)
{
    return v.widget<QLabel>("listingLabel")->text();
}

} // namespace

class tst_QuarrowListing : public QObject
{
    Q_OBJECT

private slots:
    void pickerChoosesSeveralTypes_data();
    void pickerChoosesSeveralTypes();
    void keysRunQueries_data();
    void keysRunQueries();
    void lineSaysWhatIsListed_data();
    void lineSaysWhatIsListed();
    void newestFirstIsRemembered();
    void nothingClipsAtTheSmallestSize_data();
    void nothingClipsAtTheSmallestSize();
    void tabMovesAFramedFocus();
    void findSaysWhichHitOfHowMany_data();
    void findSaysWhichHitOfHowMany();
    void aFileIsCheckedWhenOpened_data();
    void aFileIsCheckedWhenOpened();
    void severalLogsAreOneTimeline_data();
    void severalLogsAreOneTimeline();
};

void tst_QuarrowListing::pickerChoosesSeveralTypes_data()
{
    QTest::addColumn<int>("startIndex");
    QTest::addColumn<QVector<int>>("ticks"); // menu entries ticked or unticked, in turn
    QTest::addColumn<QString>("shown");      // the list's text
    QTest::addColumn<QString>("remembered"); // Quarrow.ini after a day query
    QTest::newRow("alarms, then parameter changes too")
        << 3 << QVector<int>{0} << QStringLiteral("参数修改记录、报警记录") << QStringLiteral("typeSelection=\"0,3\"");
    QTest::newRow("back to one by unticking")
        << 3 << QVector<int>{0, 3} << QStringLiteral("参数修改记录") << QStringLiteral("comBoxIndex=0");
    QTest::newRow("every type: unticking one of all")
        << 5 << QVector<int>{4} << QStringLiteral("参数修改记录、用户使用记录、系统状态记录、报警记录")
        << QStringLiteral("typeSelection=\"0,1,2,3\"");
    QTest::newRow("unticking the only one keeps it") << 2 << QVector<int>{2} << QStringLiteral("系统状态记录")
                                                     << QStringLiteral("comBoxIndex=2");
}

void tst_QuarrowListing::pickerChoosesSeveralTypes()
{
    QFETCH(int, startIndex);
    QFETCH(QVector<int>, ticks);
    QFETCH(QString, shown);
    QFETCH(QString, remembered);
    Viewer v;
    auto* list = v.widget<QComboBox>("comboBox");
    list->setCurrentIndex(startIndex);
    QMenu* menu = v.widget<QToolButton>("typePicker")->menu();
    for (int type : ticks) {
        emit menu->aboutToShow();
        menu->actions().at(type)->trigger();
    }
    QCOMPARE(list->currentText(), shown);
    v.widget<QDateEdit>("dateEdit")->setDate(kDay);
    v.click("pushButton");
    QVERIFY(v.queryEnded());
    QVERIFY2(QString::fromUtf8(fileBytes(QStringLiteral("Quarrow.ini"))).contains(remembered),
             fileBytes(QStringLiteral("Quarrow.ini")).constData());
    QVERIFY(labelText(v).startsWith(shown + QStringLiteral(" · 2024-05-01")));
}

void tst_QuarrowListing::keysRunQueries_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("focus"); // the widget Enter is pressed in
    QTest::addColumn<int>("key");
    QTest::newRow("Enter on 查询") << 0 << "pushButton" << int(Qt::Key_Return);
    QTest::newRow("Enter in the date field") << 0 << "dateEdit" << int(Qt::Key_Return);
    QTest::newRow("keypad Enter in the type list") << 0 << "comboBox" << int(Qt::Key_Enter);
    QTest::newRow("Enter in the range's start field") << 1 << "m_startdateTimeEdit" << int(Qt::Key_Return);
    QTest::newRow("Enter on the range's 查询") << 1 << "pushButton_2" << int(Qt::Key_Enter);
    QTest::newRow("Enter in the filter, before any query") << 0 << "filterEdit" << int(Qt::Key_Return);
    QTest::newRow("F5 before any query: the range page's") << 1 << "m_enddateTimeEdit" << int(Qt::Key_F5);
}

// The page's query lists the day's alarms; F5 lists them again, records
// logged meanwhile included.
void tst_QuarrowListing::keysRunQueries()
{
    QFETCH(int, page);
    QFETCH(QString, focus);
    QFETCH(int, key);
    Viewer v;
    QVERIFY(v.seed(kRows));
    v.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(v.window.get()));
    v.selectDay(kDay, 3);
    if (page == 1) {
        v.click("toolButton");
        v.widget<QComboBox>("comboBox_2")->setCurrentIndex(3);
    }
    QWidget* field = v.widget(focus.toLatin1().constData());
    field->setFocus();
    QTest::keyClick(field, Qt::Key(key));
    QVERIFY(v.queryEnded());
    QCOMPARE(v.pane()->toPlainText(), blocks({kRows[0], kRows[3]}));

    QVERIFY(v.seed({{"2024-05-01 13:00:00", 3, "later"}}));
    QTest::keyClick(v.window.get(), Qt::Key_F5);
    QVERIFY(v.queryEnded());
    QCOMPARE(v.pane()->recordCount(), 3);
}

void tst_QuarrowListing::lineSaysWhatIsListed_data()
{
    QTest::addColumn<QVector<int>>("types"); // empty: 全部类型
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("regex"); // the filter's ".*" pressed
    QTest::addColumn<QList<Row>>("more"); // seeded besides kRows
    QTest::addColumn<QString>("line"); // empty: no query ran
    QTest::addColumn<QString>("pane");
    const QList<Row> gap = {{"2024-05-01 03:00:00", 4, "日志过多：已丢弃 3 条记录（2024-05-01 02:59:58 至 03:00:00）"}};
    const QString gapText = QStringLiteral("此期间有 3 条日志未能写入：日志过多（2024-05-01 02:59:58 至 03:00:00）");
    const QList<Row> marked = {{"2024-05-01 07:00:00", 3, "报警号(4001) 主轴"},
                               {"2024-05-01 07:30:00", 3, "报警号4001 主轴"},
                               {"2024-05-01 08:00:00", 2, "X[1] 到位"},
                               {"2024-05-01 08:30:00", 2, "X1 到位"}};
    QTest::newRow("one type") << QVector<int>{3} << QString() << false << QList<Row>()
                              << QStringLiteral("报警记录 · 2024-05-01 · 共 2 条") << blocks({kRows[0], kRows[3]});
    QTest::newRow("two types, named in the pane")
        << QVector<int>{0, 3} << QString() << false << QList<Row>()
        << QStringLiteral("参数修改记录、报警记录 · 2024-05-01 · 共 4 条")
        << QStringLiteral("2024-05-01 00:00:00 [报警记录]:\n主轴温度过高\n2024-05-01 06:00:00 [参数修改记录]:\n进给倍率 80%\n"
                          "2024-05-01 12:00:00 [报警记录]:\nMotor 过载\n2024-05-01 23:59:59 [参数修改记录]:\n最后一秒");
    QTest::newRow("all types, filtered, case ignored")
        << QVector<int>() << QStringLiteral("motor") << false << QList<Row>()
        << QStringLiteral("全部类型 · 2024-05-01 · 筛选“motor” · 共 2 条")
        << QStringLiteral("2024-05-01 09:00:00 [系统状态记录]:\nmotor ok\n2024-05-01 12:00:00 [报警记录]:\nMotor 过载");
    QTest::newRow("an upper-case letter: case counts")
        << QVector<int>() << QStringLiteral("Motor") << false << QList<Row>()
        << QStringLiteral("全部类型 · 2024-05-01 · 筛选“Motor” · 共 1 条")
        << QStringLiteral("2024-05-01 12:00:00 [报警记录]:\nMotor 过载");
    QTest::newRow("nothing found") << QVector<int>{1} << QString() << false << QList<Row>()
                                   << QStringLiteral("用户使用记录 · 2024-05-01 · 共 0 条") << QStringLiteral("没有找到相关记录");
    // A drop record shown among alarms is no alarm.
    QTest::newRow("alarms and a drop record, counted apart")
        << QVector<int>{3} << QString() << false << gap << QStringLiteral("报警记录 · 2024-05-01 · 共 2 条 · 1 处空缺")
        << QStringLiteral("2024-05-01 00:00:00:\n主轴温度过高\n2024-05-01 03:00:00:\n%1\n2024-05-01 12:00:00:\nMotor 过载")
               .arg(gapText);
    QTest::newRow("a drop record is listed whatever the filter")
        << QVector<int>() << QStringLiteral("motor") << false << gap
        << QStringLiteral("全部类型 · 2024-05-01 · 筛选“motor” · 共 2 条 · 1 处空缺")
        << QStringLiteral("2024-05-01 03:00:00 [其他信息]:\n%1\n2024-05-01 09:00:00 [系统状态记录]:\nmotor ok\n"
                          "2024-05-01 12:00:00 [报警记录]:\nMotor 过载")
               .arg(gapText);
    // The filter finds what is typed: brackets are text, unless a regular
    // expression is asked for.
    QTest::newRow("brackets are plain text") << QVector<int>{3} << QStringLiteral("报警号(4001)") << false << marked
                                             << QStringLiteral("报警记录 · 2024-05-01 · 筛选“报警号(4001)” · 共 1 条")
                                             << QStringLiteral("2024-05-01 07:00:00:\n报警号(4001) 主轴");
    QTest::newRow("square brackets are plain text") << QVector<int>() << QStringLiteral("x[1]") << false << marked
                                                    << QStringLiteral("全部类型 · 2024-05-01 · 筛选“x[1]” · 共 1 条")
                                                    << QStringLiteral("2024-05-01 08:00:00 [系统状态记录]:\nX[1] 到位");
    QTest::newRow("an unbalanced bracket is plain text") << QVector<int>{3} << QStringLiteral("号(4001") << false << marked
                                                         << QStringLiteral("报警记录 · 2024-05-01 · 筛选“号(4001” · 共 1 条")
                                                         << QStringLiteral("2024-05-01 07:00:00:\n报警号(4001) 主轴");
    QTest::newRow("a regular expression where asked")
        << QVector<int>() << QStringLiteral("X\\[?1\\]? 到") << true << marked
        << QStringLiteral("全部类型 · 2024-05-01 · 正则“X\\[?1\\]? 到” · 共 2 条")
        << QStringLiteral("2024-05-01 08:00:00 [系统状态记录]:\nX[1] 到位\n2024-05-01 08:30:00 [系统状态记录]:\nX1 到位");
    QTest::newRow("brackets as a regular expression group") << QVector<int>{3} << QStringLiteral("报警号(4001)") << true
                                                            << marked
                                                            << QStringLiteral("报警记录 · 2024-05-01 · 正则“报警号(4001)” · 共 1 条")
                                                            << QStringLiteral("2024-05-01 07:30:00:\n报警号4001 主轴");
    QTest::newRow("an invalid expression is said at the field, not queried")
        << QVector<int>{3} << QStringLiteral("报警号(4001") << true << marked << QString() << QString();
}

void tst_QuarrowListing::lineSaysWhatIsListed()
{
    QFETCH(QVector<int>, types);
    QFETCH(QString, filter);
    QFETCH(bool, regex);
    QFETCH(QList<Row>, more);
    QFETCH(QString, line);
    QFETCH(QString, pane);
    Viewer v;
    QVERIFY(v.seed(kRows + more));
    v.widget<QDateEdit>("dateEdit")->setDate(kDay);
    v.window->findChild<TypeChooser*>(QStringLiteral("typeChooser"))->setTypes(types);
    auto* field = v.widget<QLineEdit>("filterEdit");
    field->setText(filter);
    v.widget<QToolButton>("regexToggle")->setChecked(regex);
    v.click("pushButton");
    QVERIFY(v.queryEnded());
    QCOMPARE(labelText(v), line);
    QCOMPARE(v.pane()->toPlainText(), pane);
    if (line.isEmpty()) {
        QVERIFY2(field->toolTip().startsWith(QStringLiteral("正则表达式无效（第 ")), qPrintable(field->toolTip()));
        v.widget<QToolButton>("regexToggle")->setChecked(false); // as plain text it is valid, and runs at once
        QVERIFY(v.queryEnded());
        QCOMPARE(labelText(v), QStringLiteral("报警记录 · 2024-05-01 · 筛选“报警号(4001” · 共 1 条"));
    }
}

void tst_QuarrowListing::newestFirstIsRemembered()
{
    TempWorkingDir dir;
    {
        Quarrow window;
        auto* box = window.findChild<QCheckBox*>(QStringLiteral("newestFirstBox"));
        QVERIFY(!box->isChecked());
        box->setChecked(true);
    }
    QCOMPARE(QSettings(QStringLiteral("Quarrow.ini"), QSettings::IniFormat).value(QStringLiteral("newestFirst")).toBool(), true);
    Quarrow again;
    QVERIFY(again.findChild<QCheckBox*>(QStringLiteral("newestFirstBox"))->isChecked());
}

void tst_QuarrowListing::nothingClipsAtTheSmallestSize_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::newRow("one type") << QByteArray();
    QTest::newRow("four types remembered") << QByteArray("typeSelection=\"0,1,2,3\"\n");
}

// Every label and button of both pages gets the width its text needs, and
// the smallest window fits a 1280 x 1024 screen at a scale factor of 2.
void tst_QuarrowListing::nothingClipsAtTheSmallestSize()
{
    QFETCH(QByteArray, ini);
    TempWorkingDir dir;
    if (!ini.isEmpty()) {
        QFile file(QStringLiteral("Quarrow.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }
    Quarrow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.minimumWidth() > 0);
    QVERIFY2(window.minimumWidth() <= 640 && window.minimumHeight() <= 512,
             qPrintable(QStringLiteral("%1 x %2").arg(window.minimumWidth()).arg(window.minimumHeight())));
    window.resize(1, 1);
    auto* stack = window.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    for (int page = 0; page < 2; ++page) {
        stack->setCurrentIndex(page);
        QApplication::processEvents();
        QCOMPARE(window.size(), window.minimumSize());
        for (QWidget* w : stack->currentWidget()->findChildren<QWidget*>()) {
            if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w))
                continue;
            QVERIFY2(w->width() >= w->sizeHint().width(), qPrintable(w->objectName()));
        }
    }
}

// Tab goes the layout's way, and the focused control carries the frame (a
// date field takes a Tab per section of its own before it lets go).
void tst_QuarrowListing::tabMovesAFramedFocus()
{
    Viewer v;
    v.window->show();
    QApplication::setActiveWindow(v.window.get());
    QVERIFY(QTest::qWaitForWindowActive(v.window.get()));
    v.widget("comboBox")->setFocus(Qt::TabFocusReason);
    auto* frame = v.window->findChild<FocusRing*>(QStringLiteral("focusRing"));
    QStringList visited;
    for (int i = 0; i < 14 && visited.size() < 7; ++i) {
        QTRY_COMPARE(frame->widget(), QApplication::focusWidget());
        QVERIFY(frame->isVisible() && frame->geometry().contains(frame->widget()->geometry().translated(
                                          frame->widget()->mapTo(frame->parentWidget(), QPoint(0, 0)) - frame->widget()->pos())));
        if (visited.isEmpty() || visited.last() != frame->widget()->objectName())
            visited << frame->widget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(visited, (QStringList{"comboBox", "typePicker", "pushButton", "toolButton", "dateEdit", "reportButton", "m_pbExport"}));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(v.pane()));
    QVERIFY(!frame->widget() && !frame->isVisible()); // the pane shows its own caret
}

void tst_QuarrowListing::findSaysWhichHitOfHowMany_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("presses"); // Enter in the find field
    QTest::addColumn<QString>("status");
    QTest::newRow("first of two, case ignored") << "MOTOR" << 1 << QStringLiteral("第 1 / 2 处");
    QTest::newRow("second of two") << "motor" << 2 << QStringLiteral("第 2 / 2 处");
    QTest::newRow("wraps round to the first") << "motor" << 3 << QStringLiteral("第 1 / 2 处");
    QTest::newRow("in the type names too") << "报警记录" << 1 << QStringLiteral("第 1 / 2 处");
    QTest::newRow("none") << "不存在" << 1 << QStringLiteral("未找到");
}

void tst_QuarrowListing::findSaysWhichHitOfHowMany()
{
    QFETCH(QString, text);
    QFETCH(int, presses);
    QFETCH(QString, status);
    Viewer v;
    QVERIFY(v.seed(kRows));
    v.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(v.window.get()));
    QVERIFY(v.queryDay(kDay, TypeChooser::kAllTypesIndex));
    v.pane()->openFindBar();
    auto* field = v.pane()->findChild<QLineEdit*>(QStringLiteral("findText"));
    field->setText(text);
    for (int i = 0; i < presses; ++i) {
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(v.queryEnded());
    }
    QTRY_COMPARE_WITH_TIMEOUT(v.pane()->findBar()->statusText(), status, kQueryTimeoutMs);
}

void tst_QuarrowListing::aFileIsCheckedWhenOpened_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("shownAtOnce"); // the pane's text right after opening
    QTest::addColumn<QString>("listed");      // after a day query; empty: no query
    QTest::newRow("a log file") << QString() << QString() << QStringLiteral("2024-05-01 08:00:00:\n已提交");
    QTest::newRow("a write cut off by a crash")
        << "interrupted" << SystemLog::CommittedCopy::noteText() << QStringLiteral("2024-05-01 08:00:00:\n已提交");
    QTest::newRow("not a database: English only in the details")
        << "garbage" << QStringLiteral("查询失败：文件不是数据库\n详细信息：file is not a database") << QString();
    QTest::newRow("an address with a password: refused, and shown without it")
        << "password"
        << QStringLiteral("查询失败：数据库地址中不能写密码（命令行对本机其他用户可见）：把密码写入 ~/.pgpass（或 PGPASSFILE 指定的文件）"
                          "或环境变量 PGPASSWORD")
        << QString();
}

// `Quarrow FILE` in a fresh folder: the pane says at once what is wrong with
// the file; a cut-off write is read as last committed; the file stays as it
// was and no ./dbLog.db appears.
void tst_QuarrowListing::aFileIsCheckedWhenOpened()
{
    QFETCH(QString, fault);
    QFETCH(QString, shownAtOnce);
    QFETCH(QString, listed);
    TempWorkingDir dir;
    QTemporaryDir elsewhere;
    if (fault == QLatin1String("password")) {
        // Title, line and the pane's hint name the server, never the password.
        Quarrow window(QStringLiteral("postgresql://fleet:S3cret@127.0.0.1:1/fleet"));
        auto* pane = window.findChild<ResultPane*>();
        const QString shown = QStringLiteral("postgresql://fleet@127.0.0.1:1/fleet");
        // The hint, until the check's answer takes its place.
        QVERIFY2(pane->placeholderText().endsWith(shown), qPrintable(pane->placeholderText()));
        QTRY_VERIFY_WITH_TIMEOUT(!pane->isBusy(), kQueryTimeoutMs);
        QCOMPARE(pane->toPlainText(), shownAtOnce);
        QCOMPARE(window.windowTitle(), QStringLiteral("系统日志查询工具 - ") + shown);
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("listingLabel"))->text(), shown);
        return;
    }
    const QString path = elsewhere.filePath(QStringLiteral("machine-7.db"));
    if (fault == QLatin1String("garbage")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("不是数据库\n").repeated(500));
    } else {
        TestDatabase db(path);
        QVERIFY(db.createLogTable());
        QVERIFY(db.insertRow(QStringLiteral("2024-05-01 08:00:00"), 2, QStringLiteral("已提交")));
    }
    if (fault == QLatin1String("interrupted")) {
        leaveInterruptedWrite(path);
        if (QTest::currentTestFailed())
            return;
    }
    auto sum = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256) : QByteArray();
    };
    const QByteArray before = sum();
    {
        Quarrow window(path);
        auto* pane = window.findChild<ResultPane*>();
        QTRY_VERIFY_WITH_TIMEOUT(!pane->isBusy(), kQueryTimeoutMs);
        QCOMPARE(pane->toPlainText(), shownAtOnce);
        if (!listed.isEmpty()) {
            window.findChild<QDateEdit*>(QStringLiteral("dateEdit"))->setDate(kDay);
            window.findChild<QComboBox*>(QStringLiteral("comboBox"))->setCurrentIndex(2);
            QTest::keyClick(window.findChild<QWidget*>(QStringLiteral("pushButton")), Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(!pane->isBusy(), kQueryTimeoutMs);
            QCOMPARE(pane->toPlainText(), listed);
            const QString line = window.findChild<QLabel*>(QStringLiteral("listingLabel"))->text();
            QVERIFY2(line.startsWith(QStringLiteral("machine-7.db · 系统状态记录 · 2024-05-01 · 共 1 条")), qPrintable(line));
            QCOMPARE(line.endsWith(SystemLog::CommittedCopy::noteText()), !fault.isEmpty());
        }
    }
    QCOMPARE(sum(), before);
    QVERIFY(!QFile::exists(QStringLiteral("dbLog.db")));
}

namespace {

const QList<Row> kPlc7 = {{"2024-05-01 08:00:00", 3, "主轴温度过高"}, {"2024-05-01 09:00:00", 2, "motor ok"}};
const QList<Row> kPlc8 = {{"2024-05-01 08:00:00", 3, "Motor 过载"}, {"2024-05-01 08:30:00", 0, "进给 80%"}};

// Drops these files onto the window, as a file manager would.
void dropFiles(QWidget* window, const QStringList& files)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& file : files)
        urls << QUrl::fromLocalFile(file);
    data->setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    delete data;
}

} // namespace

void tst_QuarrowListing::severalLogsAreOneTimeline_data()
{
    QTest::addColumn<QStringList>("logs");
    QTest::addColumn<bool>("dropped");
    QTest::addColumn<QStringList>("chosen");     // machines ticked in the machine menu
    QTest::addColumn<QStringList>("machines");   // the menu's machines
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("lineStart");
    const QString both = QStringLiteral("2024-05-01 08:00:00 plc-7 [报警记录]:\n主轴温度过高\n"
                                        "2024-05-01 08:00:00 plc-8 [报警记录]:\nMotor 过载\n"
                                        "2024-05-01 08:30:00 plc-8 [参数修改记录]:\n进给 80%\n"
                                        "2024-05-01 09:00:00 plc-7 [系统状态记录]:\nmotor ok");
    const QStringList files{"plc-7.db", "plc-8.db"};
    QTest::newRow("two files, merged") << files << false << QStringList() << QStringList{"plc-7", "plc-8"} << both
                                       << QStringLiteral("plc-7.db、plc-8.db · 全部机器 · 全部类型 · 2024-05-01 · 共 4 条");
    QTest::newRow("two files dropped") << files << true << QStringList() << QStringList{"plc-7", "plc-8"} << both
                                       << QStringLiteral("plc-7.db、plc-8.db · 全部机器");
    QTest::newRow("one machine chosen: as its own log")
        << files << false << QStringList{"plc-8"} << QStringList{"plc-7", "plc-8"}
        << QStringLiteral("2024-05-01 08:00:00 [报警记录]:\nMotor 过载\n2024-05-01 08:30:00 [参数修改记录]:\n进给 80%")
        << QStringLiteral("plc-7.db、plc-8.db · plc-8 · 全部类型");
    QTest::newRow("named files, one missing")
        << QStringList{"press=plc-7.db", "gone.db"} << false << QStringList() << QStringList{"press", "gone"}
        << QStringLiteral("2024-05-01 08:00:00 press [报警记录]:\n主轴温度过高\n2024-05-01 09:00:00 press [系统状态记录]:\nmotor ok")
        << QStringLiteral("plc-7.db、gone.db · 全部机器 · 全部类型 · 2024-05-01 · 共 2 条 · 无法读取日志数据库 ");
}

void tst_QuarrowListing::severalLogsAreOneTimeline()
{
    QFETCH(QStringList, logs);
    QFETCH(bool, dropped);
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, machines);
    QFETCH(QString, listed);
    QFETCH(QString, lineStart);
    Viewer v;
    QVERIFY(makeLog(v.dir.filePath("plc-7.db"), kPlc7));
    QVERIFY(makeLog(v.dir.filePath("plc-8.db"), kPlc8));
    if (dropped) {
        QStringList paths;
        for (const QString& log : logs)
            paths << v.dir.filePath(log);
        dropFiles(v.window.get(), paths);
    } else {
        v.window->openLogs(logs);
    }
    QVERIFY(v.queryEnded());
    MachineChooser* chooser = v.window->machineChooser();
    QCOMPARE(chooser->machines(), machines);
    QVERIFY(v.widget("machinePicker")->isVisibleTo(v.window.get()));
    QVERIFY(v.queryDay(kDay, TypeChooser::kAllTypesIndex));
    if (!chosen.isEmpty()) {
        chooser->setChosen(chosen); // runs the listing again
        QVERIFY(v.queryEnded());
    }
    QCOMPARE(v.pane()->toPlainText(), listed);
    QVERIFY2(labelText(v).startsWith(lineStart), qPrintable(labelText(v)));
    QSignalSpy found(v.pane(), &ResultPane::findEnded);
    v.pane()->find(QStringLiteral("过载"));
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, kQueryTimeoutMs);
    QCOMPARE(found.first().first().toBool(), listed.contains(QStringLiteral("过载")));
    QCOMPARE(v.pane()->selectedText(), found.first().first().toBool() ? QStringLiteral("过载") : QString());

    // The export is what the pane lists, each record's time on a line of its own.
    QCOMPARE(exportEveryTypeOf(v, kDay, v.dir.filePath(QStringLiteral("exports"))),
             QTextCodec::codecForLocale()->fromUnicode(listed + QLatin1Char('\n')));
}

QTEST_MAIN(tst_QuarrowListing)
#include "tst_quarrow_listing.moc"
