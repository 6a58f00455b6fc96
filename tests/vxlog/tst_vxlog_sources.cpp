// vxlog over several log files at once, run as a process; the merged
// timeline is checked against Python's sqlite3 merging the same files.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <vxSyslog/DayExport.h>
#include <vxSyslog/LogSource.h>

#include "BuiltPath.h"
#include "InterruptedWrite.h"
#include "VxlogTestSupport.h"

using namespace VxlogTest;

namespace {

// Merges the files as the tool must: every row that passes the filter, in
// the order time stamp, file (as listed), id; then the last N or newest
// first. Prints one JSON array [host, id, datetime, type, message] a line.
const char* const kPythonMerge = R"PY(
import json, re, sqlite3, sys
asked = json.loads(sys.argv[1])
rows = []
for index, (host, path) in enumerate(asked["files"]):
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    db.text_factory = bytes
    for id, dt, type, message in db.execute("SELECT id, datetime, type, message FROM SystemInfo"):
        rows.append((dt, index, id, host, type, message.decode("utf-8")))
    db.close()
def keep(row):
    dt, _, _, host, type, message = row
    if asked["types"] and type not in asked["types"]: return False
    if asked["since"] and dt.decode() < asked["since"]: return False
    if asked["until"] and dt.decode() > asked["until"]: return False
    if asked["hosts"] and host not in asked["hosts"]: return False
    if asked["grep"]:
        flags = 0 if any(c.isupper() for c in asked["grep"]) else re.IGNORECASE
        if not re.search(asked["grep"], message, flags): return False
    return True
rows = sorted(filter(keep, rows))
if asked["last"]: rows = rows[-asked["last"]:]
if asked["reverse"]: rows.reverse()
for dt, _, id, host, type, message in rows:
    print(json.dumps([host, id, dt.decode(), type, message], ensure_ascii=False, separators=(",", ":")))
)PY";

struct Merge
{
    QVector<int> types;
    QString since, until, grep;
    QStringList hosts;
    int last = 0;
    bool reverse = false;
};

QByteArray pythonMerge(const QList<QPair<QString, QString>>& files, const Merge& merge, QString& why)
{
    QJsonArray fileList;
    for (const auto& file : files)
        fileList.append(QJsonArray{file.first, file.second});
    QJsonArray types;
    for (int type : merge.types)
        types.append(type);
    const QJsonObject asked{{"files", fileList},          {"types", types},
                           {"since", merge.since},       {"until", merge.until},
                           {"hosts", QJsonArray::fromStringList(merge.hosts)},
                           {"grep", merge.grep},         {"last", merge.last},
                           {"reverse", merge.reverse}};
    QProcess python;
    python.start(QStringLiteral("python3"), {"-c", QString::fromUtf8(kPythonMerge),
                                             QString::fromUtf8(QJsonDocument(asked).toJson(QJsonDocument::Compact))});
    if (!python.waitForFinished(kRunTimeoutMs) || python.exitCode() != 0) {
        why = QString::fromLocal8Bit(python.readAllStandardError());
        return QByteArray();
    }
    return python.readAllStandardOutput();
}

// vxlog's JSON Lines in the form the Python merge prints.
QByteArray asMergeLines(const QByteArray& json)
{
    QByteArray out;
    for (const QByteArray& line : json.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QJsonArray row{o.value("host"), o.value("id"), o.value("datetime"), o.value("type"), o.value("message")};
        out += QJsonDocument(row).toJson(QJsonDocument::Compact) + '\n';
    }
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Merge)

class tst_VxlogSources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mergedAsPythonMergesThem_data();
    void mergedAsPythonMergesThem();
    void formsNameTheMachine_data();
    void formsNameTheMachine();
    void unreadableFileBesideReadableOnes_data();
    void unreadableFileBesideReadableOnes();
    void statsAddsTheMachinesUp();
    void exportNamesEachMachine();
    void followNamesEachMachine();
    void interruptedWriteInOneFile();
    void usageErrors_data();
    void usageErrors();
    void aPasswordIsNeverShown_data();
    void aPasswordIsNeverShown();
    void cleanupTestCase();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    bool m_hasPython = false;
    QByteArray m_checksums;  // of the three machines' files before any read
};

void tst_VxlogSources::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_hasPython = !QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty();
    // Three machines whose records interleave: equal time stamps across
    // files and within one, a clock set back, messages a parser must keep.
    const char* hosts[] = {"plc-7", "plc-8", "press"};
    for (int h = 0; h < 3; ++h) {
        TestDatabase db(path(QString::fromLatin1(hosts[h]) + QStringLiteral(".db")));
        createLogTable(db);
        for (int i = 0; i < 40; ++i) {
            const int minute = (i * 7 + h * 3) % 30;  // repeats: ties within a file and across files
            const QString at = QStringLiteral("2026-12-09 06:%1:00").arg(minute, 2, 10, QLatin1Char('0'));
            const QString message = QStringLiteral("%1 记录 %2%3").arg(QLatin1String(hosts[h])).arg(i)
                                        .arg(i % 5 == 0 ? QStringLiteral(", \"Alarm\"\n第二行") : QString());
            QVERIFY(db.insertRow(at, (i + h) % 5, message));
        }
        QVERIFY(db.insertRow(QStringLiteral("2026-12-08 23:59:59"), 3, QStringLiteral("day before")));
        // One record at 07:00 each on the first two, for the output forms.
        if (h < 2)
            QVERIFY(db.insertRow(QStringLiteral("2026-12-09 07:00:00"), h == 0 ? 4 : 3, h == 0 ? QStringLiteral("seven, \"q\"") : QStringLiteral("eight")));
    }
    for (const char* host : hosts)
        m_checksums += checksum(path(QString::fromLatin1(host) + QStringLiteral(".db")));
    QFile notALog(path(QStringLiteral("broken.db")));
    QVERIFY(notALog.open(QIODevice::WriteOnly) && notALog.write("not a database at all") > 0);
}

void tst_VxlogSources::mergedAsPythonMergesThem_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("files");  // as given to --db
    QTest::addColumn<Merge>("merge");

    const QStringList three{"plc-7.db", "plc-8.db", "press.db"};
    QTest::newRow("everything") << QStringList() << three << Merge();
    Merge alarms;
    alarms.types = {3};
    QTest::newRow("one type") << QStringList{"-p", "3"} << three << alarms;
    Merge span;
    span.since = QStringLiteral("2026-12-09 06:10:00");
    span.until = QStringLiteral("2026-12-09 06:20:00");
    QTest::newRow("bounds included") << QStringList{"-S", span.since, "-U", span.until} << three << span;
    Merge lastGrep;
    lastGrep.last = 7;
    lastGrep.grep = QStringLiteral("alarm");
    QTest::newRow("last 7 matches") << QStringList{"-n", "7", "-g", "alarm"} << three << lastGrep;
    Merge newest;
    newest.reverse = true;
    newest.last = 9;
    QTest::newRow("newest 9 first") << QStringList{"-r", "-n", "9"} << three << newest;
    Merge hosts;
    hosts.hosts = QStringList{"plc-8", "press"};
    QTest::newRow("--host keeps those files") << QStringList{"--host", "plc-8", "--host", "press"} << three << hosts;
    QTest::newRow("NAME=PATH, file order decides ties") << QStringList() << QStringList{"west=press.db", "east=plc-7.db"} << Merge();
}

void tst_VxlogSources::mergedAsPythonMergesThem()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, files);
    QFETCH(Merge, merge);
    if (!m_hasPython)
        QSKIP("python3 is not installed");
    QList<QPair<QString, QString>> named;
    QStringList dbArguments;
    for (const QString& file : files) {
        const int equals = file.indexOf(QLatin1Char('='));
        const QString name = equals > 0 ? file.left(equals) : QFileInfo(file).completeBaseName();
        named << qMakePair(name, path(file.mid(equals + 1)));
        dbArguments << QStringLiteral("--db") << (equals > 0 ? name + QLatin1Char('=') : QString()) + path(file.mid(equals + 1));
    }
    QString why;
    const QByteArray expected = pythonMerge(named, merge, why);
    QVERIFY2(!expected.isEmpty(), qPrintable(why));
    const Result r = runVxlog(QStringList{"query", "-o", "json"} + dbArguments + arguments, m_dir.path());
    QVERIFY2(!r.crashed && r.exitCode == 0, r.err.constData());
    QCOMPARE(asMergeLines(r.out), expected);
}

void tst_VxlogSources::formsNameTheMachine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("out");
    const QStringList two{"--db", "plc-7.db", "--db", "plc-8.db", "-S", "2026-12-09 07:00:00"};
    QTest::newRow("text, several types: machine and type")
        << two << QStringLiteral("2026-12-09 07:00:00 plc-7 [其他信息]:\nseven, \"q\"\n2026-12-09 07:00:00 plc-8 [报警记录]:\neight\n");
    QTest::newRow("text, one type: machine only")
        << two + QStringList{"-p", "4"} << QStringLiteral("2026-12-09 07:00:00 plc-7:\nseven, \"q\"\n");
    QTest::newRow("short") << two + QStringList{"-o", "short"}
                           << QStringLiteral("2026-12-09 07:00:00 plc-7 其他信息 seven, \"q\"\n"
                                             "2026-12-09 07:00:00 plc-8 报警记录 eight\n");
    QTest::newRow("csv") << two + QStringList{"-o", "csv"}
                         << QStringLiteral("id,datetime,host,type,type_name,message\r\n"
                                           "42,2026-12-09 07:00:00,plc-7,4,其他信息,\"seven, \"\"q\"\"\"\r\n"
                                           "42,2026-12-09 07:00:00,plc-8,3,报警记录,eight\r\n");
    QTest::newRow("json") << two + QStringList{"-o", "json", "-p", "3"}
                          << QStringLiteral("{\"id\":42,\"datetime\":\"2026-12-09 07:00:00\",\"host\":\"plc-8\",\"type\":3,"
                                            "\"type_name\":\"报警记录\",\"message\":\"eight\"}\n");
    QTest::newRow("one file, several types: the type named")
        << QStringList{"--db", "plc-7.db", "-S", "2026-12-09 07:00:00"}
        << QStringLiteral("2026-12-09 07:00:00 [其他信息]:\nseven, \"q\"\n");
    QTest::newRow("one file, one type: the viewer's block, as before")
        << QStringList{"--db", "plc-7.db", "-p", "4", "-S", "2026-12-09 07:00:00"}
        << QStringLiteral("2026-12-09 07:00:00:\nseven, \"q\"\n");
}

void tst_VxlogSources::formsNameTheMachine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, out);
    const Result r = runVxlog(QStringList{"query"} + arguments, m_dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(QString::fromUtf8(r.out), out);
}

void tst_VxlogSources::unreadableFileBesideReadableOnes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("records");
    QTest::newRow("not a database") << QStringList{"--db", "plc-7.db", "--db", "broken.db", "--db", "plc-8.db"}
                                    << QStringLiteral("无法读取日志数据库 broken.db：") << 84;
    QTest::newRow("missing") << QStringList{"--db", "gone.db", "--db", "press.db"}
                             << QStringLiteral("无法读取日志数据库 gone.db：数据库文件不存在") << 41;
    QTest::newRow("a folder where the file should be") << QStringList{"--db", "press.db", "--db", "."}
                                                       << QStringLiteral("无法读取日志数据库 .：") << 41;
}

// The records of the readable files are listed, the others named, and the
// exit status says that not everything was read.
void tst_VxlogSources::unreadableFileBesideReadableOnes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    QFETCH(int, records);
    const Result r = runVxlog(QStringList{"query", "-o", "json"} + arguments, m_dir.path());
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out.count('\n'), records);
    QVERIFY2(QString::fromUtf8(r.err).startsWith(reason), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);
}

void tst_VxlogSources::statsAddsTheMachinesUp()
{
    const Result all = runVxlog({"stats", "--db", "plc-7.db", "--db", "plc-8.db", "--db", "press.db"}, m_dir.path());
    QVERIFY2(all.exitCode == 0, all.err.constData());
    QVERIFY2(all.out.contains("记录总数：125\n"), all.out.constData());
    QVERIFY(all.out.contains("最早记录：2026-12-08 23:59:59\n"));
    QCOMPARE(all.out.count("数据库文件："), 3);
    const Result alarms = runVxlog({"stats", "--db", "plc-7.db", "--db", "press.db", "-p", "3"}, m_dir.path());
    QVERIFY2(alarms.out.contains("记录总数：18\n"), alarms.out.constData());
}

void tst_VxlogSources::exportNamesEachMachine()
{
    QTemporaryDir out;
    const Result r = runVxlog({"export", "--db", "plc-7.db", "--db", "plc-8.db", "--day", "2026-12-09", "-p", "2",
                               "--dir", out.path()},
                              m_dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QByteArray file = readFile(SystemLog::DayExport::filePath(out.path(), QStringLiteral("2026-12-09")));
    QVERIFY2(QRegularExpression(QStringLiteral("^2026-12-09 06:\\d\\d:00 plc-[78]:\\r?\\nplc-[78] 记录 ")).match(QString::fromUtf8(file)).hasMatch(),
             file.left(80).constData());
    QCOMPARE(file.count(" plc-7:"), 8);
    QCOMPARE(file.count(" plc-8:"), 8);
    const Result broken = runVxlog({"export", "--db", "plc-7.db", "--db", "broken.db", "--day", "2026-12-09", "-p", "2",
                                    "--dir", out.path() + QStringLiteral("/b")},
                                   m_dir.path());
    QCOMPARE(broken.exitCode, 1);
    QVERIFY(!QDir(out.path() + QStringLiteral("/b")).exists());
}

// The last records of both files in one timeline, then each new record of
// either as it is stored, once, with its machine.
void tst_VxlogSources::followNamesEachMachine()
{
    QTemporaryDir dir;
    for (const char* name : {"east.db", "west.db"}) {
        TestDatabase db(dir.filePath(QLatin1String(name)));
        createLogTable(db);
        QVERIFY(db.insertRow(QStringLiteral("2026-12-09 06:00:0%1").arg(name[0] == 'e' ? 1 : 2), 3, QLatin1String(name)));
    }
    QProcess follow;
    follow.setWorkingDirectory(dir.path());
    follow.start(vxtest::built(VXLOG_BINARY), {"follow", "--db", "east.db", "--db", "west.db", "-n", "1", "-o", "short"});
    QByteArray out;
    const auto readUntil = [&](const QByteArray& expected) {
        for (QDeadlineTimer deadline(kRunTimeoutMs); !deadline.hasExpired() && out.size() < expected.size();) {
            follow.waitForReadyRead(100);
            out += follow.readAllStandardOutput();
        }
        return out == expected;
    };
    QVERIFY2(readUntil("2026-12-09 06:00:02 west 报警记录 west.db\n"), out.constData());
    {
        TestDatabase west(dir.filePath(QStringLiteral("west.db")));
        QVERIFY(west.insertRow(QStringLiteral("2026-12-09 07:00:00"), 1, QStringLiteral("new west")));
        TestDatabase east(dir.filePath(QStringLiteral("east.db")));
        QVERIFY(east.insertRow(QStringLiteral("2026-12-09 05:00:00"), 2, QStringLiteral("new east, stamped earlier")));
    }
    const QByteArray both = "2026-12-09 06:00:02 west 报警记录 west.db\n"
                            "2026-12-09 05:00:00 east 系统状态记录 new east, stamped earlier\n"
                            "2026-12-09 07:00:00 west 用户使用记录 new west\n";
    QVERIFY2(readUntil(both), out.constData());
    follow.terminate();
    QVERIFY(follow.waitForFinished(kRunTimeoutMs));
    QCOMPARE(follow.exitCode(), 0);
    QCOMPARE(out + follow.readAllStandardOutput(), both);
}

// A writer killed in mid-transaction on one machine's file: the merged
// listing rolls it back there (as a single-file read does) and lists that
// file's committed records beside the other's.
void tst_VxlogSources::interruptedWriteInOneFile()
{
    QTemporaryDir dir;
    for (const char* name : {"east.db", "west.db"}) {
        TestDatabase db(dir.filePath(QLatin1String(name)));
        createLogTable(db);
        for (int i = 0; i < 3; ++i)
            QVERIFY(db.insertRow(QStringLiteral("2024-05-01 0%1:00:00").arg(i), 3, QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(i)));
    }
    leaveInterruptedWrite(dir.filePath(QStringLiteral("west.db")));
    const Result r = runVxlog({"query", "-o", "short", "--db", "east.db", "--db", "west.db"}, dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(QString::fromUtf8(r.out),
             QStringLiteral("2024-05-01 00:00:00 east 报警记录 east.db 0\n2024-05-01 00:00:00 west 报警记录 west.db 0\n"
                            "2024-05-01 01:00:00 east 报警记录 east.db 1\n2024-05-01 01:00:00 west 报警记录 west.db 1\n"
                            "2024-05-01 02:00:00 east 报警记录 east.db 2\n2024-05-01 02:00:00 west 报警记录 west.db 2\n"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("west.db-journal"))));
}

void tst_VxlogSources::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("one name twice") << QStringList{"query", "--db", "plc-7.db", "--db", "plc-7=plc-8.db"}
                                    << QStringLiteral("“plc-7”出现了两次");
    QTest::newRow("--host names no file") << QStringList{"stats", "--db", "plc-7.db", "--host", "nobody"} << QStringLiteral("--host");
    QTest::newRow("a database address beside a file")
        << QStringList{"query", "--db", "plc-7.db", "--db", "postgresql://u@127.0.0.1/fleet"} << QStringLiteral("PostgreSQL");
    QTest::newRow("a cursor file for several files")
        << QStringList{"follow", "--db", "plc-7.db", "--db", "plc-8.db", "--cursor-file", "c"} << QStringLiteral("--cursor-file");
}

void tst_VxlogSources::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Result r = runVxlog(arguments, m_dir.path());
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.out.isEmpty());
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
}

void tst_VxlogSources::aPasswordIsNeverShown_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("shown");  // the address as the viewer's title shows it
    const auto query = [](const QString& address) { return QStringList{"query", "--db", address}; };
    QTest::newRow("postgresql://user:password@")
        << query("postgresql://fleet:S3cret@127.0.0.1:5432/fleet") << "S3cret" << "postgresql://fleet@127.0.0.1:5432/fleet";
    QTest::newRow("postgres://, for an export")
        << QStringList{"export", "--db", "postgres://u:S3cret@db/fleet", "--day", "2026-12-09", "-p", "3", "--dir", "x"} << "S3cret"
        << "postgres://u@db/fleet";
    QTest::newRow("upper case, which libpq does not take") << query("POSTGRESQL://fleet:S3cret@db/fleet?sslmode=require")
                                                          << "S3cret" << "POSTGRESQL://fleet@db/fleet?sslmode=require";
    QTest::newRow("percent-encoded in the password") << query("postgresql://fleet:S3%40cret@db/fleet") << "S3%40cret"
                                                    << "postgresql://fleet@db/fleet";
    QTest::newRow("':' percent-encoded") << query("postgresql://fleet%3AS3cret@db/fleet") << "S3cret" << "postgresql://fleet@db/fleet";
    QTest::newRow("'/' and '@' in the password, not encoded") << query("postgresql://fleet:S3/c@ret@db/fleet") << "c@ret"
                                                             << "postgresql://fleet@db/fleet";
    QTest::newRow("a password parameter") << query("postgresql://fleet@db/fleet?password=S3cret") << "S3cret"
                                         << "postgresql://fleet@db/fleet";
    QTest::newRow("after an unknown parameter, in another case")
        << query("postgresql://fleet@db/fleet?colour=red&PassWord=S3cret&sslmode=require") << "S3cret"
        << "postgresql://fleet@db/fleet?colour=red&sslmode=require";
    QTest::newRow("the parameter's name percent-encoded") << query("postgresql://fleet@db/fleet?pass%77ord=S3cret") << "S3cret"
                                                         << "postgresql://fleet@db/fleet";
    QTest::newRow("the key's password (sslpassword)") << query("postgresql://fleet@db/fleet?sslpassword=S3cret") << "S3cret"
                                                     << "postgresql://fleet@db/fleet";
    QTest::newRow("libpq's keyword form") << query("host=db dbname=fleet password=S3cret user=fleet") << "S3cret"
                                         << "host=db dbname=fleet  user=fleet";
    QTest::newRow("keyword form, quoted, spaced") << query("host=db password = 'S3 cret' dbname=fleet") << "S3 cret"
                                                 << "host=db  dbname=fleet";
    QTest::newRow("a mistyped scheme") << query("postgresq://fleet:S3cret@db/fleet") << "S3cret" << "postgresq://fleet@db/fleet";
    QTest::newRow("a single file's command (vacuum)")
        << QStringList{"vacuum", "--db", "postgresql://fleet:S3cret@db/fleet", "--time", "90d"} << "S3cret"
        << "postgresql://fleet@db/fleet";
    QTest::newRow("the address without --db") << QStringList{"stats", "postgresql://fleet:S3cret@db/fleet"} << "S3cret"
                                              << "postgresql://fleet@db/fleet";
}

// Refused before anything could repeat it: a usage error that names what
// to do and never the address; the viewer shows it without the password.
void tst_VxlogSources::aPasswordIsNeverShown()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, secret);
    QFETCH(QString, shown);
    const Result r = runVxlog(arguments, m_dir.path());
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.out.isEmpty());
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.contains(QStringLiteral("PGPASSFILE")) && err.contains(QStringLiteral("PGPASSWORD")), r.err.constData());
    QVERIFY2(!err.contains(secret) && !err.contains(QUrl::fromPercentEncoding(secret.toUtf8())), r.err.constData());
    const int db = arguments.indexOf(QStringLiteral("--db"));
    QCOMPARE(SystemLog::LogSource::shownLocation(arguments.at(db >= 0 ? db + 1 : 1)), shown);
}

// Every read above, merged or not, left the files as they were.
void tst_VxlogSources::cleanupTestCase()
{
    QByteArray now;
    for (const char* host : {"plc-7", "plc-8", "press"})
        now += checksum(path(QString::fromLatin1(host) + QStringLiteral(".db")));
    QCOMPARE(now, m_checksums);
}

QTEST_GUILESS_MAIN(tst_VxlogSources)

#include "tst_vxlog_sources.moc"
