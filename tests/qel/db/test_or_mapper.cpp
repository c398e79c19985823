/*
 * Tests the object-relational mapper against a SQLite table that the fixture creates, checking
 * both the SQL each call issues (through last_sql) and the rows it leaves behind (through cell and
 * count_rows). Each record struct gives a static table name and a map_attributes method that hands
 * every member to a MapperProxy under its column name; dump and every load use that one method.
 * dump inserts when the id is null and updates otherwise. load and load_first build SELECTs from
 * Conditions, OrderBy and Limit, while count_objects, update_object and destroy_object take a
 * table name, an id or value lists. The error cases check which layer's exception reaches the
 * caller.
 */
#include <gtest/gtest.h>

#include <future>
#include <typeinfo>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "mapper_fixture.hpp"
#include "qel/db/mapper/record.hpp"
#include "torvi/db/adapters/sqlite/exception.hpp"

using namespace QEL::DB;
using boost::posix_time::time_from_string;
using qeltest::MapperTest;
namespace SQLite = Torvi::DB::Adapters::SQLite;

namespace {

// One member of every field type.
struct Amostra {
    // Static, so the mapper can read the table from the type without an instance; every record
    // type in this file names the same table.
    static const char* table_name() { return "amostra"; }

    // Primary key. Null means the record was never stored, and dump fills it in after an insert.
    NumericField<int> id;
    NumericField<int> inteiro;
    NumericField<double> medida;
    TextField texto;
    BooleanField flag;
    DateTimeField momento;

    // The names must match the table's columns. The expected INSERT and UPDATE texts list the
    // columns in this order, with id left out of both.
    void map_attributes(MapperProxy& proxy) {
        proxy.map_attr("id", &id);
        proxy.map_attr("inteiro", &inteiro);
        proxy.map_attr("medida", &medida);
        proxy.map_attr("texto", &texto);
        proxy.map_attr("flag", &flag);
        proxy.map_attr("momento", &momento);
    }
};

// A record that forgets to map its id.
struct SemId {
    static const char* table_name() { return "amostra"; }
    TextField texto;
    // With no id mapped, dump cannot tell an insert from an update and throws before writing
    // anything.
    void map_attributes(MapperProxy& proxy) { proxy.map_attr("texto", &texto); }
};

// Maps a column the table does not have.
struct ColunaInexistente {
    static const char* table_name() { return "amostra"; }
    NumericField<int> id;
    TextField outra;
    void map_attributes(MapperProxy& proxy) {
        proxy.map_attr("id", &id);
        // The table has no column named "outra", so loading fails once the row is being mapped.
        proxy.map_attr("outra", &outra);
    }
};

// Reads the text column as an integer.
struct TipoErrado {
    static const char* table_name() { return "amostra"; }
    NumericField<int> id;
    // The row holds text in this column, so reading it as an int fails with std::bad_any_cast.
    NumericField<int> texto;
    void map_attributes(MapperProxy& proxy) {
        proxy.map_attr("id", &id);
        proxy.map_attr("texto", &texto);
    }
};

class ORMapperTest : public MapperTest {
protected:
    ORMapperTest() {
        // The tests rely on ids starting at 1 in each test, as the expected SQL texts show.
        setup_sql("CREATE TABLE amostra (id INTEGER PRIMARY KEY, inteiro INTEGER, medida FLOAT, texto TEXT,"
                  " flag INTEGER, momento DATETIME);");
    }

    // Stores a record with every field set and returns it carrying its new id. medida is derived
    // as inteiro + 0.5, so -42 gives -41.5, which the round-trip test checks.
    Amostra stored(int inteiro, const std::string& texto, bool flag, const char* momento) {
        Amostra a;
        a.inteiro = inteiro;
        a.medida = inteiro + 0.5;
        a.texto = texto;
        a.flag = flag;
        a.momento = time_from_string(momento);
        // The id is null here, so this inserts and writes the new id into a before the copy is
        // returned.
        mapper_.dump(a);
        return a;
    }
};

} // namespace

TEST_F(ORMapperTest, InsertSetsIdAndSecondDumpUpdatesThatRow) {
    Amostra a;
    a.inteiro = 5;
    a.texto = "primeiro";
    // First dump with a null id, so the INSERT omits the id column and SQLite assigns 1.
    mapper_.dump(a);
    EXPECT_EQ(last_sql(),
              "INSERT INTO amostra (inteiro, medida, texto, flag, momento)"
              " VALUES (:inteiro, :medida, :texto, :flag, :momento)");
    ASSERT_FALSE(a.id.is_null());
    EXPECT_EQ(a.id.value(), 1);

    Amostra b;
    b.texto = "segundo";
    // A second insert gets the next id, 2.
    mapper_.dump(b);
    EXPECT_EQ(b.id.value(), 2);

    a.texto = "alterado";
    // a now has id 1, so the same call issues an UPDATE. The id is written into the SQL text
    // instead of being bound.
    mapper_.dump(a);
    EXPECT_EQ(last_sql(),
              "UPDATE amostra SET inteiro = :inteiro, medida = :medida, texto = :texto, flag = :flag,"
              " momento = :momento WHERE id = 1");
    EXPECT_EQ(a.id.value(), 1);
    // Still two rows: the second dump of a updated its row and inserted nothing.
    EXPECT_EQ(count_rows("amostra"), 2);
    EXPECT_EQ(std::any_cast<std::string>(cell("SELECT texto FROM amostra WHERE id = 1")), "alterado");
    EXPECT_EQ(std::any_cast<std::string>(cell("SELECT texto FROM amostra WHERE id = 2")), "segundo");
}

TEST_F(ORMapperTest, EveryFieldTypeRoundTrips) {
    // A leap-day timestamp and text containing bytes above 0x7F test both conversions at an edge.
    const Amostra a = stored(-42, "Acentua\xe7\xe3o", true, "2024-02-29 23:59:58");
    Amostra loaded;
    // An int argument looks the row up by primary key, bound as :id.
    mapper_.load_first(loaded, a.id.value());
    EXPECT_EQ(last_sql(), "SELECT * FROM amostra WHERE id = :id");
    EXPECT_EQ(loaded.id.value(), a.id.value());
    EXPECT_EQ(loaded.inteiro.value(), -42);
    EXPECT_FALSE(loaded.inteiro.is_null());
    EXPECT_DOUBLE_EQ(loaded.medida.value(), -41.5);
    EXPECT_EQ(loaded.texto.value(), "Acentua\xe7\xe3o");
    // flag is compared through its conversion to bool.
    EXPECT_TRUE(loaded.flag == true);
    EXPECT_EQ(loaded.momento.value(), a.momento.value());
}

TEST_F(ORMapperTest, NullOfEveryFieldTypeIsStoredAsNullAndReadsBackNull) {
    Amostra a;
    // A default Amostra has every field null. Each column must then hold NULL, which cell reports
    // as an empty std::any.
    mapper_.dump(a);
    for (const char* column : {"inteiro", "medida", "texto", "flag", "momento"}) {
        SCOPED_TRACE(column);
        EXPECT_FALSE(cell(std::string("SELECT ") + column + " FROM amostra").has_value());
    }

    // Load into a record whose members all hold values, so that a loader
    // that skips NULL cells would be caught.
    Amostra loaded;
    loaded.inteiro = 1;
    loaded.medida = 1.0;
    loaded.texto = "x";
    loaded.flag = true;
    loaded.momento = time_from_string("2020-01-01 00:00:00");
    // Every preset value must be overwritten by the row's NULL.
    mapper_.load_first(loaded, a.id.value());
    EXPECT_TRUE(loaded.inteiro.is_null());
    // A null field still reports a default value: 0 for numbers, an empty string, false, and
    // not_a_date_time.
    EXPECT_EQ(loaded.inteiro.value(), 0);
    EXPECT_TRUE(loaded.medida.is_null());
    EXPECT_TRUE(loaded.texto.is_null());
    EXPECT_EQ(loaded.texto.value(), "");
    EXPECT_TRUE(loaded.flag.is_null());
    EXPECT_FALSE(static_cast<bool>(loaded.flag));
    EXPECT_TRUE(loaded.momento.is_null());
    EXPECT_TRUE(loaded.momento.value().is_not_a_date_time());
}

TEST_F(ORMapperTest, StoredFormsOfTimestampsAndFlags) {
    stored(1, "a", true, "2024-02-29 23:59:58");
    stored(2, "b", false, "2023-01-02 03:04:05");
    // Timestamps are stored as text in the compact form yyyymmddThhmmss, so 2024-02-29 23:59:58
    // becomes 20240229T235958 and text comparison orders rows by time. Booleans are stored as 1
    // and 0, and doubles as SQLite reals.
    EXPECT_EQ(std::any_cast<std::string>(cell("SELECT momento FROM amostra WHERE id = 1")), "20240229T235958");
    EXPECT_EQ(std::any_cast<std::string>(cell("SELECT momento FROM amostra WHERE id = 2")), "20230102T030405");
    EXPECT_EQ(std::any_cast<int>(cell("SELECT flag FROM amostra WHERE id = 1")), 1);
    EXPECT_EQ(std::any_cast<int>(cell("SELECT flag FROM amostra WHERE id = 2")), 0);
    EXPECT_EQ(std::any_cast<std::string>(cell("SELECT typeof(medida) FROM amostra WHERE id = 1")), "real");
}

TEST_F(ORMapperTest, LoadFirstByIdFindsNothing) {
    Amostra a;
    // A failed lookup throws and leaves the record's id null.
    EXPECT_THROW_TEXT(mapper_.load_first(a, 99), Exception, "No record found in table 'amostra' with id = 99");
    EXPECT_TRUE(a.id.is_null());
}

TEST_F(ORMapperTest, LoadFirstByConditionsUsesFirstMatchOrThrows) {
    stored(1, "a", true, "2024-01-01 00:00:00");
    stored(2, "b", true, "2024-01-01 00:00:00");
    Amostra a;
    // Each call on Conditions adds "column = :column" with the value bound. Two rows match, and
    // load_first keeps the one returned first, here id 1.
    mapper_.load_first(a, Conditions()("flag", 1));
    EXPECT_EQ(last_sql(), "SELECT * FROM amostra WHERE flag = :flag");
    EXPECT_EQ(a.texto.value(), "a");

    Amostra none;
    // This message differs from the by-id case because there is no id to name.
    EXPECT_THROW_TEXT(mapper_.load_first(none, Conditions()("texto", std::string("zzz"))), Exception,
                      "No record found in table 'amostra' with given conditions");
}

TEST_F(ORMapperTest, PairsBecomeAndedParameters) {
    stored(1, "a", true, "2024-01-01 00:00:00");
    stored(2, "a", false, "2024-01-01 00:00:00");
    stored(3, "b", true, "2024-01-01 00:00:00");
    std::vector<Amostra> list;
    // Pairs are joined with AND in the order given. Only row 1 has both texto "a" and flag 1.
    mapper_.load(list, Conditions()("texto", std::string("a"))("flag", 1));
    EXPECT_EQ(last_sql(), "SELECT * FROM amostra WHERE texto = :texto AND flag = :flag");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].inteiro.value(), 1);
}

TEST_F(ORMapperTest, LiteralWhereWithoutPairsBindsNothing) {
    stored(1, "a", true, "2024-01-01 00:00:00");
    Amostra sem_inteiro;
    sem_inteiro.texto = "sem";
    mapper_.dump(sem_inteiro);

    Amostra a;
    // A string given to the Conditions constructor becomes the WHERE text verbatim, and nothing is
    // bound.
    mapper_.load_first(a, Conditions("inteiro IS NULL"));
    EXPECT_EQ(last_sql(), "SELECT * FROM amostra WHERE inteiro IS NULL");
    EXPECT_EQ(a.texto.value(), "sem");
}

TEST_F(ORMapperTest, LiteralWhereBindsItsOwnNamedParameter) {
    stored(1, "velho-dado", false, "2024-01-01 00:00:00");
    stored(2, "velho-evento", true, "2024-01-01 00:00:00");
    stored(3, "novo-dado", false, "2024-06-01 00:00:00");
    std::vector<Amostra> list;
    // Literal WHERE text may name its own parameters, which later pairs bind without adding "p =
    // :p" to the text. The bound value uses the stored timestamp form, so "<" compares text: both
    // January rows pass and the June row does not, and only row 1 also has flag 0.
    Conditions conditions("momento < :p and flag = 0");
    conditions("p", std::string("20240301T000000"));
    mapper_.load(list, conditions);
    EXPECT_EQ(last_sql(), "SELECT * FROM amostra WHERE momento < :p and flag = 0");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].texto.value(), "velho-dado");
}

TEST_F(ORMapperTest, OrderAndLimitAreAppended) {
    for (int i = 1; i <= 5; ++i) stored(i, "t" + std::to_string(i), true, "2024-01-01 00:00:00");
    std::vector<Amostra> list;
    // Limit takes the count and then the offset. With inteiro 5..1 sorted descending, skipping one
    // row leaves 4 and 3.
    mapper_.load(list, Conditions(), OrderBy("inteiro DESC"), Limit(2, 1));
    EXPECT_EQ(last_sql(), "SELECT * FROM amostra ORDER BY inteiro DESC LIMIT 2 OFFSET 1");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].inteiro.value(), 4);
    EXPECT_EQ(list[1].inteiro.value(), 3);

    // With only the vector, load adds no WHERE, ORDER BY or LIMIT.
    mapper_.load(list);
    EXPECT_EQ(last_sql(), "SELECT * FROM amostra");
}

TEST_F(ORMapperTest, LoadMakesTheVectorHoldExactlyTheResult) {
    stored(1, "a", true, "2024-01-01 00:00:00");
    stored(2, "b", true, "2024-01-01 00:00:00");
    // The vector starts with five elements. load replaces them with the result, and an empty
    // result leaves the vector empty.
    std::vector<Amostra> list(5);
    mapper_.load(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].texto.value(), "b");

    mapper_.load(list, Conditions("inteiro > 10"));
    EXPECT_TRUE(list.empty());
}

TEST_F(ORMapperTest, ListFromProxiesOfACustomQuery) {
    stored(1, "a", true, "2024-01-01 00:00:00");
    stored(2, "b", false, "2024-01-01 00:00:00");
    stored(3, "c", false, "2024-01-01 00:00:00");
    AnyList values;
    values("limite", 2);
    // The query runs here, as last_sql shows, and load_list_with_proxies maps the rows afterwards.
    // The order suffix is appended as given, so it carries its own leading space; the empty last
    // argument adds nothing. Only inteiro 2 and 3 pass, sorted descending, so c comes before b.
    const MapperProxyList proxies =
        mapper_.get_mapper_proxies("amostra", "inteiro >= :limite", values, " ORDER BY inteiro DESC", "");
    EXPECT_EQ(last_sql(), "SELECT * FROM amostra WHERE inteiro >= :limite ORDER BY inteiro DESC");
    std::vector<Amostra> list;
    mapper_.load_list_with_proxies(list, proxies);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].texto.value(), "c");
    EXPECT_EQ(list[1].texto.value(), "b");
}

TEST_F(ORMapperTest, CountObjects) {
    // An empty AnyList adds no WHERE, and an empty table counts 0.
    EXPECT_EQ(mapper_.count_objects("amostra", AnyList()), 0);
    EXPECT_EQ(last_sql(), "SELECT COUNT(*) FROM amostra");

    stored(1, "a", true, "2024-01-01 00:00:00");
    stored(2, "b", false, "2024-01-01 00:00:00");
    stored(3, "c", true, "2024-01-01 00:00:00");
    EXPECT_EQ(mapper_.count_objects("amostra", AnyList()), 3);
    EXPECT_EQ(mapper_.count_objects("amostra", AnyList()("flag", 1)), 2);
    EXPECT_EQ(last_sql(), "SELECT COUNT(*) FROM amostra WHERE flag = :flag");

    // count_objects also accepts Conditions with literal text and their own parameters. Rows with
    // inteiro 2 and 3 exceed 1.
    Conditions literal("inteiro > :n");
    literal("n", 1);
    EXPECT_EQ(mapper_.count_objects("amostra", literal), 2);
    EXPECT_EQ(last_sql(), "SELECT COUNT(*) FROM amostra WHERE inteiro > :n");
}

TEST_F(ORMapperTest, DestroyAndUpdateWriteTheIdIntoTheText) {
    const Amostra a = stored(1, "a", true, "2024-01-01 00:00:00");
    const Amostra b = stored(2, "b", true, "2024-01-01 00:00:00");

    // Values are bound by name, and SET lists them in the order they were added. The id is written
    // into the text.
    mapper_.update_object("amostra", b.id.value(), AnyList()("texto", std::string("B"))("inteiro", 20));
    EXPECT_EQ(last_sql(), "UPDATE amostra SET texto = :texto, inteiro = :inteiro WHERE id = 2");
    EXPECT_EQ(std::any_cast<int>(cell("SELECT inteiro FROM amostra WHERE id = 2")), 20);
    EXPECT_EQ(std::any_cast<std::string>(cell("SELECT texto FROM amostra WHERE id = 1")), "a");

    // destroy_object also writes the id into the SQL text.
    mapper_.destroy_object("amostra", a.id.value());
    EXPECT_EQ(last_sql(), "DELETE FROM amostra WHERE id = 1");
    EXPECT_EQ(count_rows("amostra"), 1);
}

TEST_F(ORMapperTest, UpdateOfAMissingRowChangesNothingAndDoesNotFail) {
    stored(1, "a", true, "2024-01-01 00:00:00");
    Amostra ghost;
    ghost.id = 77;
    ghost.texto = "fantasma";
    // A record whose id is set is always updated, never inserted. The missing row stays missing
    // and no error is raised.
    EXPECT_NO_THROW(mapper_.dump(ghost));
    EXPECT_EQ(count_rows("amostra"), 1);
    EXPECT_EQ(ghost.id.value(), 77);
    // Deleting a missing id is not an error either.
    EXPECT_NO_THROW(mapper_.destroy_object("amostra", 77));
    EXPECT_EQ(count_rows("amostra"), 1);
}

// The guard decides whether the row with that id is still the one meant:
// an id that SQLite reused for a newer row is left alone.
TEST_F(ORMapperTest, GuardedUpdateChangesOnlyARowThatMeetsTheGuard) {
    stored(1, "a", true, "2024-01-01 00:00:00");
    stored(2, "b", false, "2024-01-01 00:00:00");
    struct Case {
        const char* legend;
        int id;
        const char* guard;
        int flag;
        int changed;
    };
    // Each case runs the guard in parentheses after "id = N AND", and changed is the row count
    // update_object returns. Row 1 has flag 1 and row 2 has flag 0, and id 9 does not exist. In
    // the OR case the parentheses keep the id test binding, so only row 2 changes.
    const Case cases[] = {
        {"guard met", 1, "flag = :guarda_flag", 1, 1},
        {"guard not met", 2, "flag = :guarda_flag", 1, 0},
        {"no row with that id", 9, "flag = :guarda_flag", 1, 0},
        {"guard with OR stays inside its parentheses", 2, "flag = :guarda_flag OR 1 = 1", 1, 1},
    };
    for (const Case& c : cases) {
        Conditions guard(c.guard);
        guard("guarda_flag", c.flag);
        const int changed = mapper_.update_object("amostra", c.id, AnyList()("texto", std::string("novo")), guard);
        EXPECT_EQ(changed, c.changed) << c.legend;
        EXPECT_EQ(last_sql(), std::string("UPDATE amostra SET texto = :texto WHERE id = ") + std::to_string(c.id) +
                                  " AND (" + c.guard + ")")
            << c.legend;
    }
    // Only the first case touched row 1.
    EXPECT_EQ(std::any_cast<std::string>(cell("SELECT texto FROM amostra WHERE id = 1")), "novo");
    // Only the last case touched row 2: the OR could not escape the id.
    EXPECT_EQ(std::any_cast<int>(cell("SELECT COUNT(*) FROM amostra WHERE texto = 'novo'")), 2);
}

TEST_F(ORMapperTest, DumpOfARecordWithoutIdThrowsAndWritesNothing) {
    SemId s;
    s.texto = "x";
    // The check happens before any SQL runs, so the table stays empty.
    EXPECT_THROW_TEXT(mapper_.dump(s), Exception, "Cannot dump object; primary key 'id' undefined");
    EXPECT_EQ(count_rows("amostra"), 0);
}

TEST_F(ORMapperTest, UnsupportedValueTypeCannotBeBound) {
    stored(1, "a", true, "2024-01-01 00:00:00");
    std::vector<Amostra> list(1);
    // typeid names differ between compilers, so the expected message is built the same way. bool
    // and long cannot be bound, unlike the int, double and string values used elsewhere.
    const std::string expected = std::string("Value of type <") + typeid(bool).name() + "> cannot be bound";
    EXPECT_THROW_TEXT(mapper_.load(list, Conditions()("flag", true)), Exception, expected);
    // Failure before mapping: the caller's vector is untouched.
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].id.is_null());

    EXPECT_THROW_TEXT(mapper_.count_objects("amostra", AnyList()("inteiro", 1L)), Exception,
                      std::string("Value of type <") + typeid(long).name() + "> cannot be bound");
}

TEST_F(ORMapperTest, FieldValuesBindLikeTheirContent) {
    stored(1, "a", true, "2024-01-01 00:00:00");
    Amostra sem_texto;
    // A second row with every field null, so each IS query below matches exactly this row.
    mapper_.dump(sem_texto);

    // A field object binds as its content: TextField("a") matches row 1 just as the string "a"
    // would.
    EXPECT_EQ(mapper_.count_objects("amostra", AnyList()("texto", TextField("a"))), 1);
    EXPECT_EQ(mapper_.count_objects("amostra", AnyList()("inteiro", NumericField<int>(1))), 1);
    EXPECT_EQ(mapper_.count_objects("amostra", AnyList()("medida", NumericField<double>(1.5))), 1);
    EXPECT_EQ(mapper_.count_objects("amostra", AnyList()("medida", 1.5)), 1);
    // A null field binds NULL, which "=" never matches; "IS" does.
    EXPECT_EQ(mapper_.count_objects("amostra", Conditions("texto IS :t")("t", TextField())), 1);
    EXPECT_EQ(mapper_.count_objects("amostra", Conditions("inteiro IS :i")("i", NumericField<int>())), 1);
    EXPECT_EQ(mapper_.count_objects("amostra", Conditions("medida IS :m")("m", NumericField<double>())), 1);
    // An empty std::any also binds NULL.
    EXPECT_EQ(mapper_.count_objects("amostra", Conditions("texto IS :t")("t", std::any())), 1);
}

TEST_F(ORMapperTest, ParameterMissingFromTheStatementIsTheSQLiteLayersError) {
    // The mapper passes names on unchecked. The SQLite layer rejects a parameter the statement
    // lacks, and its exception type reaches the caller.
    EXPECT_THROW_TEXT(mapper_.count_objects("amostra", Conditions("inteiro = 1")("nada", 1)), SQLite::Exception,
                      "SQLite: Parameter ':nada' does not exist");
}

TEST_F(ORMapperTest, EngineFailuresPassThroughAsSQLiteErrors) {
    std::vector<Amostra> list;
    try {
        mapper_.load(list, Conditions("no such syntax ((("));
        ADD_FAILURE() << "no exception";
    } catch (const SQLite::Exception& e) {
        // Only the "SQLite: " prefix is checked, because the engine's own text follows it.
        EXPECT_EQ(std::string(e.what()).rfind("SQLite: ", 0), 0u) << e.what();
    }
}

TEST_F(ORMapperTest, RowMissingAColumnOrHoldingTheWrongTypeFailsWhileMapping) {
    stored(1, "a", true, "2024-01-01 00:00:00");
    ColunaInexistente c;
    // A missing column is reported by the SQLite layer, while a wrong type surfaces as
    // std::bad_any_cast when the row's value is read.
    EXPECT_THROW_TEXT(mapper_.load_first(c, 1), SQLite::Exception, "SQLite: Invalid column name: outra");
    TipoErrado t;
    EXPECT_THROW(mapper_.load_first(t, 1), std::bad_any_cast);
}

TEST_F(ORMapperTest, ExecuteRunsAScriptUnchanged) {
    const std::string script = "INSERT INTO amostra (texto) VALUES ('um'); INSERT INTO amostra (texto) VALUES ('dois');";
    // execute sends the text unchanged, so one call can run several statements, and a failing
    // statement throws the SQLite layer's exception.
    mapper_.execute(script);
    EXPECT_EQ(last_sql(), script);
    EXPECT_EQ(count_rows("amostra"), 2);
    EXPECT_THROW(mapper_.execute("INSERT INTO nenhuma VALUES (1);"), SQLite::Exception);
}

// Records are mapped only after the statement, and with it the connection
// lock, is gone: another thread must be able to use the connection while a
// record maps itself.
struct LockProbe {
    static const char* table_name() { return "amostra"; }
    // Static, because the mapper creates the records itself. The test sets it before loading.
    static std::recursive_mutex* connection_mutex;
    static int free_while_mapping;

    NumericField<int> id;

    void map_attributes(MapperProxy& proxy) {
        proxy.map_attr("id", &id);
        std::recursive_mutex* m = connection_mutex;
        // try_lock runs on another thread because the mutex is recursive, and on a thread that
        // already holds it try_lock would still succeed. get() blocks until that thread answers.
        const bool free = std::async(std::launch::async, [m] {
                              if (!m->try_lock()) return false;
                              m->unlock();
                              return true;
                          }).get();
        // Counts each record that was mapped while the lock was free.
        if (free) ++free_while_mapping;
    }
};
std::recursive_mutex* LockProbe::connection_mutex = nullptr;
int LockProbe::free_while_mapping = 0;

TEST_F(ORMapperTest, RecordsAreMappedWithTheConnectionLockReleased) {
    stored(1, "a", true, "2024-01-01 00:00:00");
    stored(2, "b", true, "2024-01-01 00:00:00");
    // The connection's own mutex, the lock a statement holds while it runs.
    LockProbe::connection_mutex = &connection_->mutex();
    LockProbe::free_while_mapping = 0;
    std::vector<LockProbe> list;
    mapper_.load(list);
    ASSERT_EQ(list.size(), 2u);
    // Both records must have found the lock free while mapping.
    EXPECT_EQ(LockProbe::free_while_mapping, 2);
}
