// Dials of the current UPS readings ("/graficos_gauge"). Every INTERVALO
// milliseconds the page reads /dados_graficos_gauge (the accumulated reading
// and the nominal values) and moves the needles of dojo's glossy circular
// gauges. The dials are built from the first answer, whose nominal values
// set their scales.
//
// The dial container records what was shown in data-* attributes
// (data-mostradores, data-atualizacoes, data-erro-feed) and the root element
// records a script error in data-erro-script, so the page can be checked by
// a headless browser.
(function ($) {
  "use strict";

  var INTERVALO = 2000;
  var FEED = "/dados_graficos_gauge";

  window.addEventListener("error", function (evento) {
    document.documentElement.setAttribute("data-erro-script", String(evento.message || "erro"));
  });

  // A round scale end and tick step for a range of about `alcance`.
  function escala(alcance) {
    var passos = [1, 2, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000, 2000, 5000];
    for (var i = 0; i < passos.length; i++) {
      if (alcance / passos[i] <= 8) {
        return { max: Math.ceil(alcance / passos[i]) * passos[i], passo: passos[i] };
      }
    }
    return { max: alcance, passo: alcance / 8 };
  }

  // Texts with \u escapes: this file is served as UTF-8, the pages as
  // ISO-8859-1.
  function mostradores(evento) {
    var lista = [
      { campo: "tensao_entrada", titulo: "Tens\u00e3o de entrada", unidade: "V", alcance: 1.5 * (evento.tensao_entrada_nominal || 220) },
      { campo: "tensao_saida", titulo: "Tens\u00e3o de sa\u00edda", unidade: "V", alcance: 1.5 * (evento.tensao_saida_nominal || 220) },
      { campo: "carga", titulo: "Carga", unidade: "%", alcance: 120 },
      { campo: "tensao_bateria", titulo: "Tens\u00e3o da bateria", unidade: "V", alcance: 15 * Math.max(1, evento.quantidade_baterias || 1) }
    ];
    if (evento.mede_temperatura === "sim") {
      lista.push({ campo: "temperatura", titulo: "Temperatura", unidade: "\u00b0C", alcance: 80 });
    }
    if (evento.mede_corrente_carregador === "sim") {
      lista.push({ campo: "corrente_carregador", titulo: "Corrente do carregador", unidade: "mA", decimais: 0,
                   alcance: Math.max(500, 1.5 * (evento.corrente_nominal_carregador || 0)) });
    }
    return lista;
  }

  var atualizacoes = 0;
  var pendente = false;
  var construidos = null; // [{ definicao, gauge, $valor }]
  var GaugeClass = null;

  function numero(valor, decimais) {
    return valor.toFixed(decimais).replace(".", ",");
  }

  function aviso(texto) {
    var $aviso = $("#graficos-aviso");
    if (texto) {
      $aviso.text(texto).show();
    } else {
      $aviso.hide();
    }
  }

  function construir(evento) {
    var $raiz = $("#graficos");
    construidos = $.map(mostradores(evento), function (definicao) {
      var s = escala(definicao.alcance);
      var $painel = $("<div>", { "class": "mostrador-painel", id: "mostrador-" + definicao.campo });
      var $area = $("<div>", { "class": "mostrador-area" });
      var $valor = $("<div>", { "class": "mostrador-valor" });
      $painel.append($("<h2>").text(definicao.titulo), $area, $valor);
      $raiz.append($painel);
      var gauge = new GaugeClass({
        width: 220,
        height: 220,
        min: 0,
        max: s.max,
        value: 0,
        majorTicksInterval: s.passo,
        minorTicksInterval: s.passo / 5,
        noChange: true,
        // The panel's caption shows the value with a decimal comma.
        textIndicatorVisible: false,
        background: [255, 255, 255, 0],
        title: definicao.titulo,
        color: "#2c3e50",
        needleColor: "#f1c40f",
        majorTicksColor: "#ecf0f1",
        minorTicksColor: "#bdc3c7",
        font: "normal normal normal 9pt sans-serif"
      }, $area.get(0));
      gauge.startup();
      return [{ definicao: definicao, gauge: gauge, $valor: $valor }];
    });
    $raiz.attr("data-mostradores", construidos.length);
  }

  function receber(resposta) {
    var $raiz = $("#graficos");
    atualizacoes++;
    $raiz.attr("data-atualizacoes", atualizacoes).removeAttr("data-erro-feed");
    if (!resposta || resposta.status !== "ok") {
      aviso("Equipamento est\u00e1 desconectado !");
      return;
    }
    var evento = resposta.evento;
    if (!construidos) {
      construir(evento);
    }
    $.each(construidos, function (_, m) {
      var valor = evento[m.definicao.campo];
      var decimais = m.definicao.decimais === undefined ? 1 : m.definicao.decimais;
      m.gauge.set("value", valor);
      m.$valor.text(numero(valor, decimais) + " " + m.definicao.unidade);
    });
    aviso("");
  }

  function atualizar() {
    if (pendente) {
      return;
    }
    pendente = true;
    $.ajax({ url: FEED, dataType: "json", cache: false })
      .done(receber)
      .fail(function (_, estado) {
        $("#graficos").attr("data-erro-feed", estado || "erro");
        aviso("N\u00e3o foi poss\u00edvel ler as medi\u00e7\u00f5es do servidor.");
      })
      .always(function () {
        pendente = false;
      });
  }

  function iniciar() {
    atualizar();
    if ($.fn.everyTime) {
      $("#graficos").everyTime(INTERVALO, "mostradores", atualizar);
    } else {
      window.setInterval(atualizar, INTERVALO);
    }
  }

  $(function () {
    if (!$("#graficos").length) {
      return;
    }
    require(["dojox/gauges/GlossyCircularGauge", "dojo/domReady!"], function (Gauge) {
      GaugeClass = Gauge;
      iniciar();
    });
  });
})(jQuery);
