#pragma once
// A fresh database for one test on either backend: an SQLite file in a temporary folder, or a
// schema of its own in the PostgreSQL cluster that TARVEX_TEST_POSTGRES names (a libpq
// "key=value" connection string; scripts/with-postgres.sh starts such a cluster and sets it).
// Without it the PostgreSQL cases skip, saying why.

#include "tests/appserver/ServerTestSupport.h"

#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

struct pg_conn;

namespace appserver::test {

enum class Backend { Sqlite, Postgres };

inline const char *backendName(Backend backend) {
    return backend == Backend::Sqlite ? "Sqlite" : "Postgres";
}

// The cluster for the PostgreSQL cases; empty when none was given.
QString postgresConnectionString();
inline constexpr const char *noPostgres
    = "TARVEX_TEST_POSTGRES is not set: no PostgreSQL server to test against (run the tests "
      "through scripts/with-postgres.sh)";

class TestDatabase {
public:
    explicit TestDatabase(Backend backend);
    ~TestDatabase();
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    Backend backend() const { return backend_; }
    // False for PostgreSQL without a cluster; the test should then skip.
    bool available() const { return available_; }

    // A new server on this database, as another workstation would open it.
    std::unique_ptr<AppServer> open(Clock clock = fixedNow) const;

    // SQL run behind the servers' back, as another program would; fails the test on error.
    void exec(const QString &sql) const;
    // The first column of each row of sql, as text.
    QStringList column(const QString &sql) const;

    // PostgreSQL: the connection string of this test's schema.
    const QString &connectionString() const { return connectionString_; }
    const QString &schema() const { return schema_; }
    QString sqlitePath() const { return folder_.filePath(QStringLiteral("tarvex.db")); }

private:
    Backend backend_;
    bool available_ = true;
    QTemporaryDir folder_;
    QString schema_;
    QString connectionString_;
    pg_conn *admin_ = nullptr;
};

// A test that runs once per backend.
class BothBackends : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (!database.available())
            GTEST_SKIP() << noPostgres;
    }
    AppServer &server() {
        if (!server_)
            server_ = database.open();
        return *server_;
    }

    TestDatabase database{GetParam()};

private:
    std::unique_ptr<AppServer> server_;
};

inline void PrintTo(Backend backend, std::ostream *out) {
    *out << backendName(backend);
}

struct BackendName {
    std::string operator()(const ::testing::TestParamInfo<Backend> &info) const {
        return backendName(info.param);
    }
};

// The case of a table run on a backend: the parameter of a suite combined from both.
template<class Case> struct OnBackend {
    Backend backend;
    Case c;

    friend void PrintTo(const OnBackend &value, std::ostream *out) {
        *out << backendName(value.backend) << "_" << value.c.name;
    }
};

template<class Case, size_t N> std::vector<OnBackend<Case>> onBothBackends(const Case (&cases)[N]) {
    std::vector<OnBackend<Case>> all;
    for (const Backend backend : {Backend::Sqlite, Backend::Postgres}) {
        for (const Case &c : cases)
            all.push_back({backend, c});
    }
    return all;
}

struct BackendCaseName {
    template<class Info> std::string operator()(const Info &info) const {
        return std::string(backendName(info.param.backend)) + "_" + info.param.c.name;
    }
};

// A test of one case of a table on one backend.
template<class Case> class BackendCase : public ::testing::TestWithParam<OnBackend<Case>> {
protected:
    void SetUp() override {
        if (!database.available())
            GTEST_SKIP() << noPostgres;
    }
    const Case &param() const { return this->GetParam().c; }
    AppServer &server() {
        if (!server_)
            server_ = database.open();
        return *server_;
    }

    TestDatabase database{this->GetParam().backend};

private:
    std::unique_ptr<AppServer> server_;
};

} // namespace appserver::test
