// The ring of the device's recent readings the charts draw: one reading per
// second (the last of it), in time order, one device at a time, trimmed to
// the window asked for.
#include "qel/ups/serie_recente.hpp"

#include "qel/db/model/evento.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using QEL::UPS::LeituraSegundo;
using QEL::UPS::SerieRecente;
using boost::posix_time::millisec;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

namespace {

const ptime t0 = time_from_string("2024-02-05 13:00:00");

// A reading at t0 + `segundo` (plus `ms` milliseconds) whose input voltage
// is `entrada`; the other fields derive from it, so a mix-up shows.
LeituraSegundo leitura(long segundo, double entrada, long ms = 0)
{
    LeituraSegundo l;
    l.momento = t0 + seconds(segundo) + millisec(ms);
    l.tensao_entrada = entrada;
    l.tensao_saida = entrada + 1;
    l.carga = entrada / 10;
    l.tensao_bateria = 13.6;
    l.temperatura = 35;
    l.corrente_carregador = 0.35;
    return l;
}

// (second from t0, input voltage) of each reading, in order.
using Pontos = std::vector<std::pair<long, double>>;

Pontos pontos(const std::vector<LeituraSegundo>& leituras)
{
    Pontos out;
    for (const LeituraSegundo& l : leituras)
        out.emplace_back((l.momento - t0).total_seconds(), l.tensao_entrada);
    return out;
}

Pontos janela(const SerieRecente& serie, long de, long ate, int equipamento = 1)
{
    return pontos(serie.janela(equipamento, t0 + seconds(de), t0 + seconds(ate)));
}

TEST(SerieRecente, OneReadingPerSecondTheLastOfItInTimeOrder)
{
    SerieRecente serie;
    EXPECT_TRUE(serie.empty());
    EXPECT_EQ(serie.equipamento_id(), 0);
    // Two packets a second, as the UPS sends them; a second without any.
    serie.registrar(1, leitura(0, 210, 100));
    serie.registrar(1, leitura(0, 211, 600));
    serie.registrar(1, leitura(1, 212, 100));
    serie.registrar(1, leitura(1, 213, 600));
    serie.registrar(1, leitura(3, 215, 0));
    EXPECT_EQ(serie.size(), 3u);
    EXPECT_EQ(serie.equipamento_id(), 1);
    const auto todas = serie.janela(1, t0, t0 + seconds(10));
    EXPECT_EQ(pontos(todas), (Pontos{{0, 211}, {1, 213}, {3, 215}}));
    // Whole seconds, and every field of the reading kept.
    ASSERT_EQ(todas.size(), 3u);
    EXPECT_EQ(todas[1].momento, t0 + seconds(1));
    EXPECT_DOUBLE_EQ(todas[1].tensao_saida, 214);
    EXPECT_DOUBLE_EQ(todas[1].carga, 21.3);
    EXPECT_DOUBLE_EQ(todas[1].tensao_bateria, 13.6);
    EXPECT_DOUBLE_EQ(todas[1].temperatura, 35);
    EXPECT_DOUBLE_EQ(todas[1].corrente_carregador, 0.35);
}

TEST(SerieRecente, WrapsAroundKeepingTheNewest)
{
    SerieRecente serie;
    const long n = 2 * SerieRecente::capacidade + 44;
    for (long s = 0; s < n; ++s)
        serie.registrar(1, leitura(s, double(s)));
    ASSERT_EQ(serie.size(), SerieRecente::capacidade);
    // Everything held: the last `capacidade` seconds, oldest first.
    const Pontos todas = janela(serie, 0, n);
    ASSERT_EQ(todas.size(), SerieRecente::capacidade);
    for (std::size_t i = 0; i < todas.size(); ++i) {
        const long s = n - long(SerieRecente::capacidade) + long(i);
        EXPECT_EQ(todas[i], (std::pair<long, double>(s, double(s)))) << i;
    }
    // The chart's two minutes ending at the newest second: all still held.
    const Pontos dois_minutos = janela(serie, n - 120, n - 1);
    ASSERT_EQ(dois_minutos.size(), 120u);
    EXPECT_EQ(dois_minutos.front().first, n - 120);
    EXPECT_EQ(dois_minutos.back().first, n - 1);
}

TEST(SerieRecente, WindowTrimming)
{
    SerieRecente serie;
    for (long s : {10, 11, 12, 15, 20})
        serie.registrar(1, leitura(s, 200 + double(s)));
    const struct {
        const char* nome;
        long de, ate;
        Pontos esperado;
    } casos[] = {
        {"all of it", 0, 30, {{10, 210}, {11, 211}, {12, 212}, {15, 215}, {20, 220}}},
        {"ends before the first reading", 0, 9, {}},
        {"ends at the first reading", 0, 10, {{10, 210}}},
        {"starts at a reading: nothing before it", 11, 15, {{11, 211}, {12, 212}, {15, 215}}},
        {"starts between readings: the one in force first", 13, 16, {{12, 212}, {15, 215}}},
        {"after the last reading: it is still in force", 25, 40, {{20, 220}}},
        {"one second", 17, 17, {{15, 215}}},
        {"end before start", 15, 12, {}},
    };
    for (const auto& c : casos)
        EXPECT_EQ(janela(serie, c.de, c.ate), c.esperado) << c.nome;
    // Bounds that are not dates give nothing.
    EXPECT_TRUE(serie.janela(1, ptime(boost::posix_time::not_a_date_time), t0 + seconds(30)).empty());
    EXPECT_TRUE(serie.janela(1, t0, ptime(boost::posix_time::pos_infin)).empty());
}

TEST(SerieRecente, ADeviceChangeStartsAnotherSeries)
{
    SerieRecente serie;
    serie.registrar(1, leitura(0, 210));
    serie.registrar(1, leitura(1, 211));
    serie.registrar(2, leitura(2, 127));
    EXPECT_EQ(serie.equipamento_id(), 2);
    EXPECT_EQ(serie.size(), 1u);
    EXPECT_EQ(janela(serie, 0, 10, 2), (Pontos{{2, 127}}));
    // The first device's readings are gone, and the window of a device the
    // ring does not hold is empty.
    EXPECT_TRUE(janela(serie, 0, 10, 1).empty());
}

TEST(SerieRecente, AClockThatGoesBackStartsAgain)
{
    SerieRecente serie;
    serie.registrar(1, leitura(100, 210));
    serie.registrar(1, leitura(101, 211));
    serie.registrar(1, leitura(50, 205)); // an hour back in local time, say
    serie.registrar(1, leitura(51, 206));
    EXPECT_EQ(janela(serie, 0, 200), (Pontos{{50, 205}, {51, 206}}));
}

TEST(SerieRecente, EmptyingAndTheVersion)
{
    SerieRecente serie;
    const auto v0 = serie.versao();
    serie.registrar(1, leitura(0, 210));
    const auto v1 = serie.versao();
    EXPECT_NE(v1, v0);
    // A reading in the same second changes the series, and so the version.
    serie.registrar(1, leitura(0, 211, 500));
    const auto v2 = serie.versao();
    EXPECT_NE(v2, v1);
    serie.limpar();
    EXPECT_NE(serie.versao(), v2);
    EXPECT_TRUE(serie.empty());
    EXPECT_EQ(serie.equipamento_id(), 0);
    EXPECT_TRUE(janela(serie, 0, 10).empty());
    // It fills again after being emptied.
    serie.registrar(1, leitura(5, 215));
    EXPECT_EQ(janela(serie, 0, 10), (Pontos{{5, 215}}));
}

TEST(SerieRecente, TakesTheDecodedReadingOfARecord)
{
    QEL::DB::Model::Evento evento;
    evento.created_at = t0 + seconds(7);
    evento.tensao_entrada = 221;
    evento.tensao_saida = 219;
    evento.carga = 42;
    evento.tensao_bateria = 13.5;
    // temperatura stays null: a device that does not measure it
    evento.corrente_carregador = 0.4;
    SerieRecente serie;
    serie.registrar(3, evento);
    const auto todas = serie.janela(3, t0, t0 + seconds(10));
    ASSERT_EQ(todas.size(), 1u);
    EXPECT_EQ(todas[0].momento, t0 + seconds(7));
    EXPECT_DOUBLE_EQ(todas[0].tensao_entrada, 221);
    EXPECT_DOUBLE_EQ(todas[0].tensao_saida, 219);
    EXPECT_DOUBLE_EQ(todas[0].carga, 42);
    EXPECT_DOUBLE_EQ(todas[0].tensao_bateria, 13.5);
    EXPECT_DOUBLE_EQ(todas[0].temperatura, 0);
    EXPECT_DOUBLE_EQ(todas[0].corrente_carregador, 0.4);
    // A reading that cannot be placed in time is not taken.
    evento.created_at.set_null();
    serie.registrar(3, evento);
    EXPECT_EQ(serie.size(), 1u);
}

} // namespace
