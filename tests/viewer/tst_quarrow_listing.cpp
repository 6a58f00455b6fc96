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
#include <QClipboard>
#include <QPushButton>

#include <QCryptographicHash>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QSpinBox>
#include <QTreeWidget>

#include <vxSyslog/CommittedCopy.h>
#include <vxSyslog/ListingBlock.h>

#include "FocusRing.h"
#include "GoToTimeDialog.h"
#include "InterruptedWrite.h"
#include "PaneFindBar.h"
#include "QuarrowTestSupport.h"
#include "search/IndexBuilder.h"
#include "MachineChooser.h"
#include "PaneStrip.h"
#include "RecordDetailDialog.h"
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
    void typeMenuStaysOpenWhileTicking_data();
    void typeMenuStaysOpenWhileTicking();
    void goesToATime_data();
    void goesToATime();
    void recordDetail_data();
    void recordDetail();
    void recordBeforeAnAlarmIsAClickAway_data();
    void recordBeforeAnAlarmIsAClickAway();
    void csvIsWhatIsListed_data();
    void csvIsWhatIsListed();
    void printsTheListing_data();
    void printsTheListing();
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
    QTRY_COMPARE(frame->widget(), static_cast<QWidget*>(v.pane())); // a caret alone is easily missed
    QVERIFY(frame->isVisible());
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
    // With their text indexes, the find below reads only the records each
    // machine's index gives (FindCandidates), by the machine's place.
    for (const char* log : {"plc-7.db", "plc-8.db"}) {
        SystemLog::IndexBuilder index(v.dir.filePath(QLatin1String(log)));
        QVERIFY2(index.catchUp(), qPrintable(index.errorText()));
    }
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

void tst_QuarrowListing::typeMenuStaysOpenWhileTicking_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QVector<int>>("ticks"); // the entries, in turn
    QTest::addColumn<QString>("shown");      // the list's text after them
    QTest::newRow("a click") << "click" << QVector<int>{0} << QStringLiteral("参数修改记录、报警记录");
    QTest::newRow("two clicks") << "click" << QVector<int>{0, 1} << QStringLiteral("参数修改记录、用户使用记录、报警记录");
    QTest::newRow("Space") << "Space" << QVector<int>{1} << QStringLiteral("用户使用记录、报警记录");
    QTest::newRow("Enter, ticking and unticking") << "Enter" << QVector<int>{2, 2} << QStringLiteral("报警记录");
    QTest::newRow("unticking the only one keeps it ticked") << "click" << QVector<int>{3} << QStringLiteral("报警记录");
}

// The 多选 menu stays open while entries are toggled; Esc closes it.
void tst_QuarrowListing::typeMenuStaysOpenWhileTicking()
{
    QFETCH(QString, how);
    QFETCH(QVector<int>, ticks);
    QFETCH(QString, shown);
    Viewer v;
    v.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(v.window.get()));
    auto* list = v.widget<QComboBox>("comboBox");
    list->setCurrentIndex(3);
    auto* picker = v.widget<QToolButton>("typePicker");
    QMenu* menu = picker->menu();
    menu->popup(picker->mapToGlobal(QPoint(0, picker->height())));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    for (int entry : ticks) {
        QAction* action = menu->actions().at(entry);
        if (how == QLatin1String("click")) {
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
        } else {
            menu->setActiveAction(action);
            QTest::keyClick(menu, how == QLatin1String("Space") ? Qt::Key_Space : Qt::Key_Return);
        }
        QVERIFY(menu->isVisible());
    }
    for (QAction* action : menu->actions())
        QCOMPARE(action->isChecked(), shown.contains(action->text()));
    QCOMPARE(list->currentText(), shown);
    QTest::keyClick(menu, Qt::Key_Escape);
    QTRY_VERIFY(!menu->isVisible());
    QCOMPARE(list->currentText(), shown);
}

void tst_QuarrowListing::goesToATime_data()
{
    QTest::addColumn<QVector<int>>("types"); // empty: 全部类型
    QTest::addColumn<bool>("newestFirst");
    QTest::addColumn<bool>("fromStrip");     // Ctrl+click on the strip, else Ctrl+G
    QTest::addColumn<QString>("time");
    QTest::addColumn<int>("record");         // shown at the top, its first line selected
    QTest::addColumn<QString>("note");       // the end of the line above the records
    QTest::newRow("a record's own time") << QVector<int>() << false << false << "2024-05-01 09:00:00" << 2
                                         << "已转到 2024-05-01 09:00:00 或之后的第一条记录：2024-05-01 09:00:00（第 3 / 5 条）";
    QTest::newRow("between two records") << QVector<int>() << false << false << "2024-05-01 07:30:00" << 2
                                         << "已转到 2024-05-01 07:30:00 或之后的第一条记录：2024-05-01 09:00:00（第 3 / 5 条）";
    QTest::newRow("newest first: still the first at or after it")
        << QVector<int>() << true << false << "2024-05-01 07:30:00" << 2
        << "已转到 2024-05-01 07:30:00 或之后的第一条记录：2024-05-01 09:00:00（第 3 / 5 条）";
    QTest::newRow("later than every record: the latest") << QVector<int>{3} << false << false << "2024-05-01 13:00:00" << 1
                                                         << "2024-05-01 13:00:00 或之后没有记录，已转到最晚的一条：2024-05-01 12:00:00（第 2 / 2 条）";
    QTest::newRow("newest first, later than every record") << QVector<int>{3} << true << false << "2024-05-01 13:00:00" << 0
                                                           << "2024-05-01 13:00:00 或之后没有记录，已转到最晚的一条：2024-05-01 12:00:00（第 1 / 2 条）";
    QTest::newRow("the first second of the day") << QVector<int>() << false << false << "2024-05-01 00:00:00" << 0
                                                 << "已转到 2024-05-01 00:00:00 或之后的第一条记录：2024-05-01 00:00:00（第 1 / 5 条）";
    QTest::newRow("Ctrl+click on the strip's 9 o'clock") << QVector<int>() << false << true << "2024-05-01 09:00:00" << 2
                                                         << "已转到 2024-05-01 09:00:00 或之后的第一条记录：2024-05-01 09:00:00（第 3 / 5 条）";
}

void tst_QuarrowListing::goesToATime()
{
    QFETCH(QVector<int>, types);
    QFETCH(bool, newestFirst);
    QFETCH(bool, fromStrip);
    QFETCH(QString, time);
    QFETCH(int, record);
    QFETCH(QString, note);
    Viewer v;
    QVERIFY(v.seed(kRows));
    v.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(v.window.get()));
    v.widget<QCheckBox>("newestFirstBox")->setChecked(newestFirst);
    QVERIFY(v.queryEnded());
    QVERIFY(v.queryDayOfTypes(kDay, types));
    const QDateTime wanted = at(time.toLatin1().constData());
    if (fromStrip) {
        PaneStrip* strip = v.pane()->strip();
        QTRY_VERIFY_WITH_TIMEOUT(strip->barTotal(0) > 0, kQueryTimeoutMs);
        int bar = 0;
        while (bar < strip->barCount() && strip->timeAt(strip->barRect(bar).bottomLeft()) != wanted)
            ++bar;
        QVERIFY(bar < strip->barCount());
        QTest::mouseClick(strip, Qt::LeftButton, Qt::ControlModifier, strip->barRect(bar).bottomLeft());
    } else {
        ModalDriver modals({[&wanted](QWidget* modal) {
            auto* dialog = qobject_cast<GoToTimeDialog*>(modal);
            QVERIFY(dialog);
            modal->findChild<QDateTimeEdit*>(QStringLiteral("goToTimeEdit"))->setDateTime(wanted);
            dialog->accept();
        }});
        QTest::keyClick(v.window.get(), Qt::Key_G, Qt::ControlModifier);
        QCOMPARE(modals.seen().size(), 1);
        QCOMPARE(modals.seen().first().title, QStringLiteral("转到时间"));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(labelText(v).endsWith(QStringLiteral(" · ") + note), qPrintable(labelText(v)), kQueryTimeoutMs);
    QCOMPARE(v.pane()->caretRecord(), record);
    QVERIFY(v.pane()->recordRect(record).isValid());
    QCOMPARE(v.pane()->selectedText(), v.pane()->toPlainText().split(QLatin1Char('\n')).at(2 * record));
}

namespace {

// Around an alarm at 12:00:00 (id 7): what came before it, within ten
// minutes and not, and after it.
const QList<Row> kAroundAnAlarm = {
    {"2024-05-01 11:49:59", 0, "too early"},
    {"2024-05-01 11:50:00", 0, "进给倍率 80% -> 100%"},
    {"2024-05-01 11:55:00", 1, "用户 op1 登录"},
    {"2024-05-01 11:58:00", 2, "主轴启动\n转速 1200"},
    {"2024-05-01 11:59:00", 3, "earlier alarm"},
    {"2024-05-01 11:59:30", 4, "其他信息"},
    {"2024-05-01 12:00:00", 3, "主轴过载"},
    {"2024-05-01 12:00:00", 2, "the same second"},
    {"2024-05-01 12:00:01", 0, "after it"},
};

// Opens the detail of listed record `record` (a double click on it, or Enter
// with the caret in it) and waits until it is read.
RecordDetailDialog* openDetail(Viewer& v, int record, bool byEnter)
{
    ResultPane* pane = v.pane();
    pane->scrollToRecord(record);
    const QPoint onIt = pane->recordRect(record).topLeft() + QPoint(20, 3);
    if (byEnter) {
        QTest::mouseClick(pane->viewport(), Qt::LeftButton, Qt::NoModifier, onIt);
        QTest::keyClick(pane, Qt::Key_Return);
    } else {
        QTest::mouseDClick(pane->viewport(), Qt::LeftButton, Qt::NoModifier, onIt);
    }
    RecordDetailDialog* dialog = v.window->recordDetail();
    if (dialog && !QTest::qWaitFor([dialog] { return dialog->isVisible() && dialog->detail().found; }, kQueryTimeoutMs))
        return nullptr;
    return dialog;
}

QStringList precedingTimes(const RecordDetailDialog* dialog)
{
    auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("precedingList"));
    QStringList times;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        times << list->topLevelItem(i)->text(0).mid(11);
    return times;
}

} // namespace

void tst_QuarrowListing::recordDetail_data()
{
    QTest::addColumn<QVector<int>>("types");
    QTest::addColumn<int>("record");
    QTest::addColumn<bool>("byEnter");
    QTest::addColumn<int>("minutes");          // 0: as the dialog starts
    QTest::addColumn<QString>("fields");       // time, type, file, id
    QTest::addColumn<QString>("copied");
    QTest::addColumn<QStringList>("preceding"); // empty with no list
    QTest::newRow("a status record: its whole text, no list")
        << QVector<int>() << 3 << false << 0 << "2024-05-01 11:58:00|系统状态记录|dbLog.db|4"
        << "2024-05-01 11:58:00 [系统状态记录]:\n主轴启动\n转速 1200" << QStringList();
    QTest::newRow("an alarm: the ten minutes before it, both ends included")
        << QVector<int>{3} << 1 << false << 0 << "2024-05-01 12:00:00|报警记录|dbLog.db|7"
        << "2024-05-01 12:00:00 [报警记录]:\n主轴过载" << QStringList{"11:50:00", "11:55:00", "11:58:00", "12:00:00"};
    QTest::newRow("Enter on an alarm, a span of one minute")
        << QVector<int>{3} << 1 << true << 1 << "2024-05-01 12:00:00|报警记录|dbLog.db|7"
        << "2024-05-01 12:00:00 [报警记录]:\n主轴过载" << QStringList{"12:00:00"};
    QTest::newRow("an alarm with nothing before it in a minute")
        << QVector<int>{3} << 0 << false << 1 << "2024-05-01 11:59:00|报警记录|dbLog.db|5"
        << "2024-05-01 11:59:00 [报警记录]:\nearlier alarm" << QStringList{"11:58:00"};
}

void tst_QuarrowListing::recordDetail()
{
    QFETCH(QVector<int>, types);
    QFETCH(int, record);
    QFETCH(bool, byEnter);
    QFETCH(int, minutes);
    QFETCH(QString, fields);
    QFETCH(QString, copied);
    QFETCH(QStringList, preceding);
    Viewer v;
    QVERIFY(v.seed(kAroundAnAlarm));
    v.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(v.window.get()));
    QVERIFY(v.queryDayOfTypes(kDay, types));
    RecordDetailDialog* dialog = openDetail(v, record, byEnter);
    QVERIFY(dialog && dialog->detail().found);
    if (minutes > 0) {
        dialog->findChild<QSpinBox*>(QStringLiteral("precedingMinutes"))->setValue(minutes);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->detail().minutes, minutes, kQueryTimeoutMs);
    }
    QStringList shown;
    for (const char* name : {"detailTime", "detailType", "detailSource", "detailId"})
        shown << dialog->findChild<QLabel*>(QLatin1String(name))->text();
    QCOMPARE(shown.join(QLatin1Char('|')), fields);
    QCOMPARE(dialog->findChild<QPlainTextEdit*>(QStringLiteral("detailMessage"))->toPlainText(), copied.mid(copied.indexOf(QLatin1Char('\n')) + 1));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("copyRecordButton")), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), copied);
    QCOMPARE(dialog->findChild<QWidget*>(QStringLiteral("precedingBox"))->isVisibleTo(dialog), !preceding.isEmpty());
    if (!preceding.isEmpty())
        QCOMPARE(precedingTimes(dialog), preceding);
}

void tst_QuarrowListing::recordBeforeAnAlarmIsAClickAway_data()
{
    QTest::addColumn<QVector<int>>("types"); // what the pane lists when the alarm's detail opens
    QTest::addColumn<int>("alarm");
    QTest::addColumn<int>("page");           // where the record is shown then
    QTest::addColumn<int>("record");
    QTest::addColumn<QString>("lineStart");
    QTest::newRow("listed already: shown where it is") << QVector<int>() << 6 << 0 << 2
                                                       << QStringLiteral("全部类型 · 2024-05-01 · 共 9 条");
    QTest::newRow("not listed: the span before the alarm is")
        << QVector<int>{3} << 1 << 1 << 1
        << QStringLiteral("参数修改记录、用户使用记录、系统状态记录、报警记录 · 2024-05-01 11:50:00 至 2024-05-01 12:00:00 · 共 6 条");
}

// A click on 11:55 in the alarm's list shows that record in the pane.
void tst_QuarrowListing::recordBeforeAnAlarmIsAClickAway()
{
    QFETCH(QVector<int>, types);
    QFETCH(int, alarm);
    QFETCH(int, page);
    QFETCH(int, record);
    QFETCH(QString, lineStart);
    Viewer v;
    QVERIFY(v.seed(kAroundAnAlarm));
    v.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(v.window.get()));
    QVERIFY(v.queryDayOfTypes(kDay, types));
    RecordDetailDialog* dialog = openDetail(v, alarm, false);
    QVERIFY(dialog && dialog->detail().alarm);
    auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("precedingList"));
    QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 4, kQueryTimeoutMs);
    QTreeWidgetItem* item = list->topLevelItem(1);
    QCOMPARE(item->text(2), QStringLiteral("用户 op1 登录"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
    QTRY_VERIFY2_WITH_TIMEOUT(labelText(v).contains(QStringLiteral("已转到这条记录")), qPrintable(labelText(v)), kQueryTimeoutMs);
    QCOMPARE(v.widget<QStackedWidget>("stackedWidget")->currentIndex(), page);
    QVERIFY2(labelText(v).startsWith(lineStart), qPrintable(labelText(v)));
    QCOMPARE(v.pane()->caretRecord(), record);
    QVERIFY(v.pane()->recordRect(record).isValid());
    QVERIFY(v.pane()->selectedText().startsWith(QStringLiteral("2024-05-01 11:55:00")));
}

namespace {

// The field as RFC 4180 quotes it.
QByteArray csvField(const QByteArray& field)
{
    if (!field.contains(',') && !field.contains('"') && !field.contains('\n') && !field.contains('\r'))
        return field;
    QByteArray quoted = field;
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

// The CSV file of the rows `sql` selects (host, id, datetime, type, message),
// as a spreadsheet should read it.
QByteArray csvOf(const TestDatabase& db, const QString& sql, bool withHost)
{
    QByteArray csv("\xEF\xBB\xBF");
    csv += withHost ? "id,datetime,host,type,type_name,message\r\n" : "id,datetime,type,type_name,message\r\n";
    QSqlQuery rows(db.db());
    if (!rows.exec(sql))
        return rows.lastError().text().toUtf8();
    while (rows.next()) {
        QList<QByteArray> fields{rows.value(1).toByteArray(), rows.value(2).toByteArray()};
        if (withHost)
            fields << rows.value(0).toByteArray();
        fields << rows.value(3).toByteArray() << caption(rows.value(3).toInt()).toUtf8()
               << QString::fromUtf8(rows.value(4).toByteArray()).toUtf8();
        QList<QByteArray> quoted;
        for (const QByteArray& field : fields)
            quoted << csvField(field);
        csv += quoted.join(',') + "\r\n";
    }
    return csv;
}

} // namespace

void tst_QuarrowListing::csvIsWhatIsListed_data()
{
    QTest::addColumn<QVector<int>>("types");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("newestFirst");
    QTest::addColumn<bool>("twoMachines");
    QTest::addColumn<QString>("where"); // of the rows listed, in SQL
    QTest::newRow("one type") << QVector<int>{3} << QString() << false << false << "type = 3";
    QTest::newRow("every type: quotes, commas, line feeds, bytes that are not UTF-8")
        << QVector<int>() << QString() << false << false << "1";
    QTest::newRow("filtered, newest first") << QVector<int>() << "motor" << true << false << "lower(message) LIKE '%motor%'";
    QTest::newRow("two machines: a host column") << QVector<int>{0, 3} << QString() << false << true << "type IN (0, 3)";
}

// The file holds exactly the rows the query selects, in the listing's
// order, as the SQL reads them.
void tst_QuarrowListing::csvIsWhatIsListed()
{
    QFETCH(QVector<int>, types);
    QFETCH(QString, filter);
    QFETCH(bool, newestFirst);
    QFETCH(bool, twoMachines);
    QFETCH(QString, where);
    Viewer v;
    const QString plc7 = v.dir.filePath(QStringLiteral("plc-7.db"));
    const QString plc8 = v.dir.filePath(QStringLiteral("plc-8.db"));
    QVERIFY(makeLog(plc7, kRows));
    QVERIFY(makeLog(plc8, {{"2024-05-01 10:30:00", 2, QStringLiteral("速度 \"高\", 温度\n78 °C")},
                           {"2024-05-01 12:00:00", 3, QStringLiteral("Motor 停止")}}));
    QVERIFY(TestDatabase(plc8).exec(QStringLiteral("INSERT INTO SystemInfo(datetime, type, message) "
                                                   "VALUES ('2024-05-01 11:00:00', 0, CAST(X'41E4B82042' AS TEXT))")));
    const QString both = v.dir.filePath(QStringLiteral("both.db")); // one file with the rows of both
    QVERIFY(QFile::copy(plc7, both));
    {
        TestDatabase one(both);
        QVERIFY(one.exec(QStringLiteral("ATTACH '%1' AS other").arg(plc8)));
        QVERIFY(one.exec(QStringLiteral("INSERT INTO SystemInfo(datetime, type, message) "
                                        "SELECT datetime, type, message FROM other.SystemInfo ORDER BY id")));
    }
    v.window->openLogs(twoMachines ? QStringList{plc7, plc8} : QStringList{both});
    QVERIFY(v.queryEnded());
    v.widget<QCheckBox>("newestFirstBox")->setChecked(newestFirst);
    v.widget<QLineEdit>("filterEdit")->setText(filter);
    QVERIFY(v.queryDayOfTypes(kDay, types));

    const QString path = v.dir.filePath(QStringLiteral("listed.csv"));
    const QList<SeenModal> seen = saveThrough(v, "exportCsvAction", path);
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(1).text, QStringLiteral("已将 %1 条记录导出为 CSV 文件，路径如下：\n%2").arg(v.pane()->recordCount()).arg(path));

    const QString order = newestFirst ? QStringLiteral(" DESC") : QString();
    TestDatabase db(twoMachines ? plc7 : both);
    // The messages as stored, not as the SQL driver's UTF-16 conversion makes them.
    QString sql = QStringLiteral("SELECT 'plc-7' AS host, id, datetime, type, CAST(message AS BLOB) FROM main.SystemInfo WHERE %1").arg(where);
    if (twoMachines) {
        QVERIFY(db.exec(QStringLiteral("ATTACH '%1' AS plc8").arg(plc8)));
        sql += QStringLiteral(" UNION ALL SELECT 'plc-8', id, datetime, type, CAST(message AS BLOB) FROM plc8.SystemInfo WHERE %1").arg(where);
    }
    sql += QStringLiteral(" ORDER BY datetime%1, host%1, id%1").arg(order);
    const QByteArray written = fileBytes(path);
    QCOMPARE(written, csvOf(db, sql, twoMachines));
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(written.constData(), written.size(), &state);
    QCOMPARE(state.invalidChars, 0);
}

namespace {

// A command's standard output (pdftotext, pdfinfo), or null when it failed.
QString outputOf(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

void tst_QuarrowListing::printsTheListing_data()
{
    QTest::addColumn<bool>("throughPrintDialog"); // Ctrl+P, the dialog set to print to a PDF file
    QTest::addColumn<int>("records");             // alarms on the day
    QTest::addColumn<int>("pages");
    QTest::newRow("a day's two alarms as PDF") << false << 2 << 1;
    QTest::newRow("three hundred alarms: pages of them") << false << 300 << 0;
    QTest::newRow("Ctrl+P") << true << 2 << 1;
}

// The header names the file, the types, the day and the count; every
// record is there, in order, on as many pages as it takes.
void tst_QuarrowListing::printsTheListing()
{
    QFETCH(bool, throughPrintDialog);
    QFETCH(int, records);
    QFETCH(int, pages);
    Viewer v;
    QList<Row> rows;
    for (int i = 0; i < records; ++i)
        rows << Row{QTime(0, 0).addSecs(i * 60).toString(QStringLiteral("2024-05-01 hh:mm:ss")), 3,
                    QStringLiteral("报警 %1：X 轴伺服过载 overload").arg(i + 1)};
    QVERIFY(v.seed(rows));
    v.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(v.window.get()));
    QVERIFY(v.queryDay(kDay, 3));
    const QString path = v.dir.filePath(QStringLiteral("listed.pdf"));
    QList<SeenModal> seen;
    if (throughPrintDialog) {
        ModalDriver modals({[&path](QWidget* modal) {
                                auto* dialog = qobject_cast<QPrintDialog*>(modal);
                                QVERIFY(dialog);
                                dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
                                dialog->printer()->setOutputFileName(path);
                                dialog->done(QDialog::Accepted);
                            },
                            confirmMessage});
        QTest::keyClick(v.window.get(), Qt::Key_P, Qt::ControlModifier);
        seen = modals.seen();
    } else {
        seen = saveThrough(v, "exportPdfAction", path);
    }
    QCOMPARE(seen.size(), 2);
    const QString info = outputOf(QStringLiteral("pdfinfo"), {path});
    const int printed = info.section(QStringLiteral("Pages:"), 1).trimmed().section(QLatin1Char('\n'), 0, 0).toInt();
    QVERIFY2(pages > 0 ? printed == pages : printed > 2, qPrintable(info));
    QVERIFY2(seen.at(1).text.contains(QStringLiteral("%1 条记录").arg(SystemLog::groupedCount(records))), qPrintable(seen.at(1).text));
    const QString text = outputOf(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    QVERIFY2(text.contains(QStringLiteral("文件：dbLog.db")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("报警记录 · 2024-05-01 · 共 %1 条").arg(SystemLog::groupedCount(records))), qPrintable(text));
    QVERIFY(QString(text).remove(QLatin1Char(' ')).contains(QStringLiteral("第%1页").arg(printed)));
    int from = 0;
    for (const Row& row : rows) { // every record, in order
        from = text.indexOf(row.message, from);
        QVERIFY2(from >= 0, qPrintable(row.message));
    }
}

QTEST_MAIN(tst_QuarrowListing)
#include "tst_quarrow_listing.moc"
