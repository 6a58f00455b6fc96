// The viewer's listing of the fleet's PostgreSQL (PgSource) against the
// machines' own files: the same rows in fleet_log and in three SQLite logs,
// every query of a table read both ways. One machine's listing must equal
// LogReader's on its file (keys, blocks, counts); all machines'
// must be the files' listings merged by time stamp, machine and id, each
// block naming its machine. A server that goes away is a failure with a
// reason, and an interrupt from another thread ends a statement the server
// is still working on. Skips only where PostgreSQL cannot be started here.
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <vxSyslog/AlarmReport.h>
#include <vxSyslog/LogSource.h>
#include <vxSyslog/LogReader.h>

#include "BuiltPath.h"
#include "PostgresServer.h"
#include "TestDatabase.h"
#include "sources/PgConnection.h"
#include "sources/PgSource.h"
#include "store/QDBSqlite.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <tuple>

using namespace SystemLog;

namespace {

// In UTF-8 byte order, the listing's machine order; by UTF-16 units 𝄞-9
// would come before ｚ-8.
const QStringList kHosts{QStringLiteral("plc-7"), QStringLiteral("ｚ-8"), QStringLiteral("𝄞-9")};
const QString kDay = QStringLiteral("2026-12-09");
constexpr qint64 kNotStored = 999999;

// Types and messages a listing must keep apart: drop records of both
// shapes, a drop-like text of another type, a type-4 text that is no drop
// record, a type outside 0..4, none at all, letters ignoreCase folds (the
// Kelvin sign), characters past U+FFFF, line ends and tabs, an empty text.
struct Shape
{
    QVariant type;
    QString message;
};
const QVector<Shape> kShapes{
    {3, QStringLiteral("主轴温度过高 %1")},
    {0, QStringLiteral("Spindle ALARM %1 参数")},
    {1, QStringLiteral("spindle alarm 𝄞 %1")},
    {4, QStringLiteral("日志过多：已丢弃 %1 条记录（06:00:01 至 06:00:03）")},
    {2, QStringLiteral("\u212Aelvin line one\nline two\t\\ %1")},
    {7, QStringLiteral("other type %1 𝄞𝄞")},
    {3, QStringLiteral("日志过多：已丢弃 %1 条记录（not type 4）")},
    {4, QStringLiteral("info of type four %1")},
    {4, QStringLiteral("日志写入失败（磁盘已满）：已丢弃 %1 条记录（06:00:04 至 06:00:05）")},
    {QVariant(QVariant::Int), QStringLiteral("no type %1")},
    {0, QString()},
};

// Machine m's n-th record: stamps shared between machines, a few on the next day.
QString stampOf(int m, int n)
{
    if (n % 11 == 10)
        return QStringLiteral("2026-12-10 00:00:%1").arg(n % 7, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 06:00:%2").arg(kDay).arg((n * 7 + m * 3) % 17, 2, 10, QLatin1Char('0'));
}

QString csvField(const QString& text)
{
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// Machine m's log file, and its rows as CSV lines for fleet_log.
bool makeMachine(const QString& path, int m, QString& csv)
{
    TestDatabase db(path);
    db.exec(QString::fromLatin1(QDBSqlite::kCreateTableSql));
    db.exec(QString::fromLatin1(QDBSqlite::kCreateIndexSql));
    QSqlQuery insert(db.db());
    insert.prepare(QStringLiteral("INSERT INTO SystemInfo(datetime, type, message) VALUES(?, ?, ?)"));
    for (int n = 0; n < 33 + 3 * m; ++n) {
        const Shape& shape = kShapes.at(n % kShapes.size());
        insert.addBindValue(stampOf(m, n));
        insert.addBindValue(shape.type);
        insert.addBindValue(shape.message.contains(QLatin1String("%1")) ? shape.message.arg(n) : shape.message);
        if (!insert.exec())
            return false;
    }
    QSqlQuery rows(db.db());
    if (!rows.exec(QStringLiteral("SELECT id, datetime, type, message FROM SystemInfo")))
        return false;
    while (rows.next())
        csv += QStringList{csvField(kHosts.at(m)), rows.value(0).toString(), csvField(rows.value(1).toString()),
                           rows.value(2).isNull() ? QString() : rows.value(2).toString(), csvField(rows.value(3).toString())}
                   .join(QLatin1Char(','))
               + QLatin1Char('\n');
    return true;
}

QString keyText(const ListedKey& key)
{
    return QStringLiteral("%1 m%2 id%3 t%4%5 len%6")
        .arg(QString::fromUtf8(key.datetime, key.datetimeLength))
        .arg(key.machine)
        .arg(key.id)
        .arg(key.type)
        .arg(key.gap ? QStringLiteral(" gap") : QString())
        .arg(key.blockLength);
}

const QStringList kBounds{kDay + QStringLiteral(" 06:00:03"), kDay + QStringLiteral(" 06:00:09"),
                          kDay + QStringLiteral(" 06:00:10"), QStringLiteral("2026-12-10")};

// Everything a listing answers to one query; `fetched` ("index: block",
// sorted) for the listed records asked for in reverse, and one not stored.
struct Answer
{
    QStringList keys;
    QVector<int> machines;
    QVector<qint64> ids;
    QStringList blocks;
    qint64 count = -1;
    QVector<qint64> counts;
    QStringList fetched;
};

using Fetch = std::function<bool(const int* machines, const qint64* ids, int count, const LogReader::FetchSink&)>;

template <typename Source>
bool answer(Source& source, const LogQuery& query, const Fetch& fetch, Answer& out)
{
    const bool read = source.readKeys(query,
                                      [&](const ListedKey& key) {
                                          out.keys << keyText(key);
                                          out.machines.prepend(key.machine);
                                          out.ids.prepend(key.id);
                                          return true;
                                      })
                      && source.readBlocks(query, [&](const QString& block) {
                             out.blocks << block;
                             return true;
                         })
                      && source.countListed(query, out.count) && source.countBetween(query, kBounds, out.counts);
    QVector<int> machines = out.machines;
    QVector<qint64> ids = out.ids;
    machines << 1;
    ids << kNotStored;
    const bool fetched = fetch(machines.constData(), ids.constData(), ids.size(), [&](int index, const QString& block) {
        out.fetched << QStringLiteral("%1: %2").arg(index).arg(block);
    });
    out.fetched.sort();
    return read && fetched;
}

void compare(const Answer& actual, const Answer& expected)
{
    QCOMPARE(actual.keys, expected.keys);
    QCOMPARE(actual.blocks, expected.blocks);
    QCOMPARE(actual.count, expected.count);
    QCOMPARE(actual.counts, expected.counts);
    QCOMPARE(actual.fetched, expected.fetched);
}

// The listed records read whole ("index: host id time type message",
// sorted), and one not stored.
QStringList wholeRecords(LogSource& source, const Answer& listed)
{
    QVector<int> machines = listed.machines;
    QVector<qint64> ids = listed.ids;
    machines << 1;
    ids << kNotStored;
    QStringList records;
    const bool read = source.fetchRecords(machines.constData(), ids.constData(), ids.size(), [&](int index, const SystemLog::LogRecord& r) {
        records << QStringLiteral("%1: %2 %3 %4 %5 %6")
                       .arg(index)
                       .arg(QString::fromUtf8(r.host))
                       .arg(r.id)
                       .arg(QString::fromUtf8(r.datetime))
                       .arg(r.storedType == SystemLog::LogRecord::StoredType::Null ? QStringLiteral("NULL") : QString::number(r.type))
                       .arg(QString::fromUtf8(r.message));
    });
    if (!read)
        records << source.errorText();
    records.sort();
    return records;
}

bool psqlAt(const PostgresServer& server, const QString& database, const QString& sql)
{
    QString why;
    const bool ok = server.psql(database, {"-c", sql}, why);
    if (!ok)
        qWarning("%s", qPrintable(why));
    return ok;
}

} // namespace

class tst_PgListing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void machines_data();
    void machines();
    void listing_data();
    void listing();
    void refusedOpen_data();
    void refusedOpen();
    void stoppingSinkEndsTheRead();
    void lostServer_data();
    void lostServer();
    void aReportFailsWholeWhileItsOtherConnectionsRun_data();
    void aReportFailsWholeWhileItsOtherConnectionsRun();
    void aSilentServerHoldsNoCallPastItsLimit_data();
    void aSilentServerHoldsNoCallPastItsLimit();

private:
    // Stops (SIGSTOP) or resumes (SIGCONT) the server and all its processes:
    // connections stay open, nothing answers.
    bool signalServer(const char* signal) const;
    QString fileOf(int m) const { return m_work.filePath(QStringLiteral("machine-%1.db").arg(m)); }

    QTemporaryDir m_serverDir;
    QTemporaryDir m_work;
    std::unique_ptr<PostgresServer> m_server;
    QString m_url;
    QString m_bulkUrl;
};

void tst_PgListing::initTestCase()
{
    QVERIFY(m_serverDir.isValid() && m_work.isValid());
    m_server = std::make_unique<PostgresServer>(m_serverDir.path());
    QString why;
    if (!m_server->start(why))
        QSKIP(qPrintable(QStringLiteral("PostgreSQL cannot be started here: ") + why));
    for (const QString& database : {QStringLiteral("fleet"), QStringLiteral("bulk")}) {
        QVERIFY(psqlAt(*m_server, "postgres", "CREATE DATABASE " + database + " TEMPLATE template0 ENCODING 'UTF8' LOCALE 'C'"));
        QVERIFY2(m_server->psql(database, {"-f", vxtest::built(VX_SOURCE_DIR "/docs/fleet_log.sql")}, why), qPrintable(why));
    }
    m_url = m_server->url(QStringLiteral("fleet"));
    m_bulkUrl = m_server->url(QStringLiteral("bulk"));
    QString csv;
    for (int m = 0; m < kHosts.size(); ++m)
        QVERIFY(makeMachine(fileOf(m), m, csv));
    QFile rows(m_work.filePath(QStringLiteral("rows.csv")));
    QVERIFY(rows.open(QIODevice::WriteOnly) && rows.write(csv.toUtf8()) > 0);
    rows.close();
    QVERIFY(psqlAt(*m_server, "fleet", "\\copy fleet_log(host, id, datetime, type, message) FROM '" + rows.fileName() + "' WITH (FORMAT csv)"));
    // Enough for an answer the server is still sending when it goes away.
    QVERIFY(psqlAt(*m_server, "bulk", "INSERT INTO fleet_log(host, id, datetime, type, message) SELECT 'bulk', g, "
                                      "'2026-12-09 07:00:00', 3, repeat('x', 100) FROM generate_series(1, 300000) g"));
}

void tst_PgListing::machines_data()
{
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QVector<qint64>>("newest"); // -1: the machine's file's newest id
    QTest::newRow("none asked: every host stored, byte order") << QStringList() << kHosts << QVector<qint64>{-1, -1, -1};
    QTest::newRow("asked out of order, twice, one without records")
        << QStringList{kHosts.at(2), "plc-0", kHosts.at(0), kHosts.at(2)} << QStringList{"plc-0", kHosts.at(0), kHosts.at(2)}
        << QVector<qint64>{0, -1, -1};
    QTest::newRow("one machine") << QStringList{kHosts.at(1)} << QStringList{kHosts.at(1)} << QVector<qint64>{-1};
}

void tst_PgListing::machines()
{
    QFETCH(QStringList, asked);
    QFETCH(QStringList, expected);
    QFETCH(QVector<qint64>, newest);
    PgSource listing(m_url, asked);
    QVERIFY2(listing.open(), qPrintable(listing.errorText()));
    QCOMPARE(listing.machines(), expected);
    QCOMPARE(listing.namesMachines(), expected.size() != 1);
    for (int place = 0; place < newest.size(); ++place) {
        if (newest[place] >= 0)
            continue;
        LogReader file(fileOf(kHosts.indexOf(expected.at(place))));
        QVERIFY(file.open() && file.lastId(newest[place]));
    }
    QVector<qint64> ids;
    QVERIFY2(listing.newestIds(ids), qPrintable(listing.errorText()));
    QCOMPARE(ids, newest);
    QVERIFY(listing.problems().isEmpty());
}

void tst_PgListing::listing_data()
{
    QTest::addColumn<QVector<int>>("types");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("grep");
    QTest::addColumn<int>("flags");          // 1 ignoreCase, 2 newestFirst, 4 withGaps, 8 onlyGaps, 16 ids for all,
                                             // 32 fixedStrings
    QTest::addColumn<QVector<qint64>>("upTo");   // per machine, by place
    QTest::addColumn<QVector<qint64>>("after");
    const QString from = kDay + QStringLiteral(" 00:00:00");
    const QString to = kDay + QStringLiteral(" 23:59:59");
    const QVector<qint64> none;
    QTest::newRow("one type") << QVector<int>{3} << from << to << QString() << 0 << none << none;
    QTest::newRow("several types") << QVector<int>{0, 4} << from << to << QString() << 0 << none << none;
    QTest::newRow("every type, both days") << QVector<int>{} << from << QStringLiteral("2026-12-10 23:59:59") << QString() << 0 << none << none;
    QTest::newRow("a type outside 0..4") << QVector<int>{7} << from << to << QString() << 0 << none << none;
    QTest::newRow("range cutting equal stamps") << QVector<int>{} << kDay + " 06:00:05" << kDay + " 06:00:09" << QString() << 0 << none << none;
    QTest::newRow("pattern") << QVector<int>{} << from << to << QStringLiteral("alarm") << 0 << none << none;
    QTest::newRow("pattern, ignoring case") << QVector<int>{0, 1, 2} << from << to << QStringLiteral("ALARM|kelvin") << 1 << none << none;
    QTest::newRow("pattern past U+FFFF") << QVector<int>{} << from << to << QStringLiteral("𝄞") << 0 << none << none;
    QTest::newRow("plain text that is no valid expression") << QVector<int>{} << from << to << QStringLiteral("\\") << 32
                                                            << none << none;
    QTest::newRow("newest first") << QVector<int>{1, 3} << from << to << QString() << 2 << none << none;
    QTest::newRow("with gaps, one type") << QVector<int>{2} << from << to << QString() << 4 << none << none;
    QTest::newRow("with gaps, a pattern, newest first") << QVector<int>{} << from << to << QStringLiteral("Spindle") << 6 << none << none;
    QTest::newRow("with gaps, type 4") << QVector<int>{4} << from << to << QStringLiteral("four") << 4 << none << none;
    QTest::newRow("only gaps") << QVector<int>{1} << from << to << QStringLiteral("nothing") << 12 << none << none;
    QTest::newRow("only gaps, not marked") << QVector<int>{} << from << to << QString() << 8 << none << none;
    QTest::newRow("up to ids") << QVector<int>{} << from << to << QString() << 0 << QVector<qint64>{20, 0, 9} << none;
    QTest::newRow("after ids, newest first") << QVector<int>{} << from << to << QString() << 2 << none << QVector<qint64>{10, 30, 0};
    QTest::newRow("between ids, pattern") << QVector<int>{} << from << to << QStringLiteral("[0-9]") << 0 << QVector<qint64>{30, 25, 33}
                                          << QVector<qint64>{5, 5, 5};
    QTest::newRow("one id for all") << QVector<int>{} << from << to << QString() << 16 << QVector<qint64>{15, 15, 15} << none;
}

void tst_PgListing::listing()
{
    QFETCH(QVector<int>, types);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, grep);
    QFETCH(int, flags);
    QFETCH(QVector<qint64>, upTo);
    QFETCH(QVector<qint64>, after);
    LogQuery query;
    query.types = types;
    query.since = start;
    query.until = end;
    query.grep = grep;
    query.ignoreCase = flags & 1;
    query.newestFirst = flags & 2;
    query.withGaps = flags & 4;
    query.onlyGaps = flags & 8;
    query.fixedStrings = flags & 32;
    const auto withIds = [&](LogQuery q, const QVector<qint64>& up, const QVector<qint64>& past) {
        q.upToId = flags & 16 ? up.value(0) : 0;
        q.afterId = flags & 16 ? past.value(0) : 0;
        q.upToIds = flags & 16 ? QVector<qint64>() : up;
        q.afterIds = flags & 16 ? QVector<qint64>() : past;
        return q;
    };
    const auto pick = [](const QVector<qint64>& ids, int m) { return ids.isEmpty() ? ids : QVector<qint64>{ids.at(m)}; };

    // Each machine from PostgreSQL as from its file.
    QStringList files;
    for (int m = 0; m < kHosts.size(); ++m) {
        files << kHosts.at(m) + QLatin1Char('=') + fileOf(m);
        LogReader file(fileOf(m));
        LogQuery single = query;
        single.upToId = upTo.value(m);
        single.afterId = after.value(m);
        // A machine's bound of 0: it had no records when the answer was fixed.
        const bool none = !(flags & 16) && !upTo.isEmpty() && upTo.value(m) == 0;
        Answer expected, actual;
        expected.count = 0;
        expected.counts.fill(0, kBounds.size() + 1);
        QVERIFY(file.open());
        QVERIFY2(none || answer(file, single, [&](const int*, const qint64* ids, int n, const LogReader::FetchSink& sink) {
                     return file.fetch(single, ids, n, sink);
                 }, expected), qPrintable(file.errorText()));
        QVERIFY2(!expected.keys.isEmpty() || query.onlyGaps || none, "a row that lists nothing");
        PgSource one(m_url, {kHosts.at(m)});
        const LogQuery own = withIds(query, pick(upTo, m), pick(after, m));
        QVERIFY2(one.open(), qPrintable(one.errorText()));
        QVERIFY2(answer(one, own, [&](const int*, const qint64* ids, int n, const LogReader::FetchSink& sink) {
                     return one.fetch(own, nullptr, ids, n, sink);
                 }, actual), qPrintable(one.errorText()));
        compare(actual, expected);
        if (QTest::currentTestFailed())
            return;
    }

    // Every machine as the three files merged (the host names are in byte
    // order, as the files are given).
    QString error;
    const std::unique_ptr<LogSource> merged = LogSource::create(files, {}, error);
    QVERIFY2(merged && merged->open(), qPrintable(error));
    const LogQuery asked = withIds(query, upTo, after);
    Answer all;
    QVERIFY(answer(*merged, asked, [&](const int* machines, const qint64* ids, int n, const LogReader::FetchSink& sink) {
        return merged->fetch(asked, machines, ids, n, sink);
    }, all));
    PgSource listing(m_url, {});
    QVERIFY2(listing.open(), qPrintable(listing.errorText()));
    Answer actual;
    QVERIFY2(answer(listing, asked, [&](const int* machines, const qint64* ids, int n, const LogReader::FetchSink& sink) {
                 return listing.fetch(asked, machines, ids, n, sink);
             }, actual), qPrintable(listing.errorText()));
    compare(actual, all);
    QCOMPARE(wholeRecords(listing, actual), wholeRecords(*merged, all));
}

void tst_PgListing::refusedOpen_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    const quint16 port = m_server->port();
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 nobody = closed.serverPort();
    closed.close();
    QTest::newRow("a password in the URL") << QStringLiteral("postgresql://fleet:secret@127.0.0.1:%1/fleet").arg(port)
                                          << int(FailureKind::Other) << QStringLiteral("不能写密码");
    QTest::newRow("no fleet_log table") << m_server->url(QStringLiteral("postgres")) << int(FailureKind::NotALogDatabase)
                                        << QStringLiteral("没有可用的 fleet_log 表");
    QTest::newRow("no server") << QStringLiteral("postgresql://fleet@127.0.0.1:%1/fleet").arg(nobody)
                               << int(FailureKind::CannotOpen) << QStringLiteral("无法连接数据库服务器");
}

void tst_PgListing::refusedOpen()
{
    QFETCH(QString, url);
    QFETCH(int, kind);
    QFETCH(QString, reason);
    PgSource listing(url, {});
    QVERIFY(!listing.open());
    QCOMPARE(int(listing.failureKind()), kind);
    QVERIFY2(listing.errorText().contains(reason), qPrintable(listing.errorText()));
    QCOMPARE(listing.problems(), QStringList{listing.errorText()});
    QVector<qint64> ids;
    QVERIFY(!listing.newestIds(ids) || listing.machines().isEmpty());
}

// A sink that stops ends the read at once with success, and the statement
// the stop cancelled does not take the next one with it.
void tst_PgListing::stoppingSinkEndsTheRead()
{
    PgSource listing(m_bulkUrl, {});
    QVERIFY2(listing.open(), qPrintable(listing.errorText()));
    LogQuery query;
    query.since = kDay;
    query.until = kDay + QStringLiteral(" 23:59:59");
    int keys = 0;
    QVERIFY2(listing.readKeys(query, [&](const ListedKey&) { return ++keys < 2; }), qPrintable(listing.errorText()));
    QCOMPARE(keys, 2);
    qint64 counted = 0;
    QVERIFY2(listing.countListed(query, counted), qPrintable(listing.errorText()));
    QCOMPARE(counted, qint64(300000));
}

// The report counts on connections of its own beside the source's, on
// threads that write its figures. Its own connection ending, or an
// interrupt, fails the report as a whole at once, while those still run on
// the 300,000 alarms (under the sanitizers: without touching what the
// report has let go of).
void tst_PgListing::aReportFailsWholeWhileItsOtherConnectionsRun_data()
{
    QTest::addColumn<bool>("interrupted");  // else the source's connection is ended by the server
    QTest::addColumn<QString>("reason");
    QTest::newRow("its connection ended") << false << QStringLiteral("连接已断开");
    QTest::newRow("interrupted") << true << describeFailure(FailureKind::Interrupted, QString());
}

void tst_PgListing::aReportFailsWholeWhileItsOtherConnectionsRun()
{
    QFETCH(bool, interrupted);
    QFETCH(QString, reason);
    PgSource source(m_bulkUrl, {});
    QVERIFY2(source.open(), qPrintable(source.errorText()));
    if (interrupted)
        source.interrupt();
    else
        QVERIFY(psqlAt(*m_server, "bulk", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                          "WHERE datname = 'bulk' AND pid <> pg_backend_pid()"));
    AlarmReport::Request request;
    request.since = kDay + QStringLiteral(" 00:00:00");
    request.until = kDay + QStringLiteral(" 23:59:59");
    AlarmReport report;
    QString error;
    QVERIFY(!computeAlarmReport(source, request, report, error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void tst_PgListing::lostServer_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("midway"); // the server stops while the answer comes, else before the call
    QTest::newRow("keys cut off") << QStringLiteral("keys") << true;
    QTest::newRow("blocks cut off") << QStringLiteral("blocks") << true;
    QTest::newRow("counted after the stop") << QStringLiteral("count") << false;
    QTest::newRow("fetched after the stop") << QStringLiteral("fetch") << false;
}

void tst_PgListing::lostServer()
{
    QFETCH(QString, call);
    QFETCH(bool, midway);
    PgSource listing(m_bulkUrl, {QStringLiteral("bulk")});
    QVERIFY2(listing.open(), qPrintable(listing.errorText()));
    if (!midway)
        m_server->stop(true);
    LogQuery query;
    query.since = kDay;
    query.until = kDay + QStringLiteral(" 23:59:59");
    int seen = 0;
    const auto stopOnce = [&] {
        if (seen++ == 0)
            m_server->stop(true);
        return true;
    };
    bool ok = true;
    if (call == QLatin1String("keys")) {
        ok = listing.readKeys(query, [&](const ListedKey&) { return stopOnce(); });
    } else if (call == QLatin1String("blocks")) {
        ok = listing.readBlocks(query, [&](const QString&) { return stopOnce(); });
    } else if (call == QLatin1String("count")) {
        qint64 counted = 0;
        ok = listing.countListed(query, counted);
    } else {
        const qint64 id = 1;
        ok = listing.fetch(query, nullptr, &id, 1, [&](int, const QString&) { ++seen; });
    }
    QString why;
    QVERIFY2(m_server->restart(why), qPrintable(why));
    QVERIFY2(!ok, qPrintable(QStringLiteral("%1 records and no failure").arg(seen)));
    QVERIFY(seen < 300000);
    QCOMPARE(listing.failureKind(), FailureKind::CannotOpen);
    QVERIFY2(listing.errorText().contains(QStringLiteral("连接已断开")) && listing.errorText().contains(m_bulkUrl),
             qPrintable(listing.errorText()));
    // The call failed as a whole: not one machine among others still listed.
    QVERIFY(listing.problems().isEmpty());
}

bool tst_PgListing::signalServer(const char* signal) const
{
    QFile pidFile(m_serverDir.filePath(QStringLiteral("data/postmaster.pid")));
    if (!pidFile.open(QIODevice::ReadOnly))
        return false;
    const QByteArray postmaster = pidFile.readLine().trimmed();
    const bool children = QProcess::execute(QStringLiteral("pkill"), {QStringLiteral("-") + signal, "-P", postmaster}) == 0;
    return QProcess::execute(QStringLiteral("kill"), {QStringLiteral("-") + signal, postmaster}) == 0 && children;
}

void tst_PgListing::aSilentServerHoldsNoCallPastItsLimit_data()
{
    QTest::addColumn<QString>("when");     // the server falls silent before "open" or before "count"
    QTest::addColumn<int>("limit");        // the listing's wait limit (busy timeout), 0: none
    QTest::addColumn<int>("failure");
    QTest::newRow("connecting, within a limit") << "open" << 300 << int(FailureKind::CannotOpen);
    QTest::newRow("answering, within a limit") << "count" << 300 << int(FailureKind::CannotOpen);
    QTest::newRow("connecting, no limit, interrupted") << "open" << 0 << int(FailureKind::Interrupted);
    QTest::newRow("answering, no limit, interrupted") << "count" << 0 << int(FailureKind::Interrupted);
}

// A server that stops answering (hung, or a dead network: connections are
// still accepted, nothing answers) fails a call once the listing's wait
// limit has passed; without a limit, an interrupt from another thread ends
// the wait, connecting or waiting for an answer, and the interrupt itself
// waits for nothing.
void tst_PgListing::aSilentServerHoldsNoCallPastItsLimit()
{
    QFETCH(QString, when);
    QFETCH(int, limit);
    QFETCH(int, failure);
    PgSource listing(m_url, {});
    listing.setBusyTimeout(limit);
    if (when == QLatin1String("count"))
        QVERIFY2(listing.open(), qPrintable(listing.errorText()));
    QVERIFY(signalServer("STOP"));
    std::atomic<bool> interrupted{false};
    std::thread interrupter;
    if (limit == 0)
        interrupter = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            listing.interrupt();
            interrupted = true;
        });
    LogQuery query;
    query.since = kDay;
    query.until = kDay + QStringLiteral(" 23:59:59");
    qint64 counted = 0;
    const bool ok = when == QLatin1String("open") ? listing.open() : listing.countListed(query, counted);
    // Both returned while the server is still stopped.
    if (interrupter.joinable())
        interrupter.join();
    QVERIFY(signalServer("CONT"));
    QVERIFY(!ok);
    QCOMPARE(int(listing.failureKind()), failure);
    QVERIFY2(limit == 0 || listing.errorText().contains(QStringLiteral("没有及时应答"))
                 || listing.errorText().contains(QStringLiteral("超时")),
             qPrintable(listing.errorText()));
    QCOMPARE(interrupted.load(), limit == 0);
    // Its connection is gone for good: every later call fails at once.
    QVector<qint64> ids;
    QCOMPARE(listing.newestIds(ids), false);
}

QTEST_GUILESS_MAIN(tst_PgListing)
#include "tst_pglisting.moc"
