// Two-minute charts of the UPS readings ("/graficos"). Every INTERVALO
// milliseconds the page reads /dados_graficos (120 items, one per second,
// oldest first; items before the first stored reading carry nulls) and
// redraws each chart with flot. Nulls become gaps in the lines.
//
// The chart container records what was drawn in data-* attributes
// (data-itens, data-pontos, data-atualizacoes, data-erro-feed) and the root
// element records a script error in data-erro-script, so the pages can be
// checked by a headless browser.
(function ($) {
  "use strict";

  var INTERVALO = 2000;
  var FEED = "/dados_graficos";

  window.addEventListener("error", function (evento) {
    document.documentElement.setAttribute("data-erro-script", String(evento.message || "erro"));
  });

  // Texts are written with \u escapes: this file is served as UTF-8 while
  // the pages are ISO-8859-1, and escapes read the same either way.
  var GRAFICOS = [
    {
      id: "tensoes",
      titulo: "Tens\u00e3o de entrada e de sa\u00edda",
      unidade: "V",
      faixa: 20,
      series: [
        { campo: "tensao_entrada", rotulo: "Entrada", cor: "#1f6fb2" },
        { campo: "tensao_saida", rotulo: "Sa\u00edda", cor: "#e07b00" }
      ]
    },
    {
      id: "carga",
      titulo: "Carga do nobreak",
      unidade: "%",
      minimo: 0,
      faixa: 20,
      series: [{ campo: "carga", rotulo: "Carga", cor: "#2e8b57" }]
    },
    {
      id: "bateria",
      titulo: "Tens\u00e3o da bateria",
      unidade: "V",
      minimo: 0,
      faixa: 2,
      series: [{ campo: "tensao_bateria", rotulo: "Bateria", cor: "#8e44ad" }]
    },
    {
      id: "temperatura",
      titulo: "Temperatura",
      unidade: "\u00b0C",
      faixa: 10,
      quando: "mede_temperatura",
      series: [{ campo: "temperatura", rotulo: "Temperatura", cor: "#c0392b" }]
    },
    {
      id: "corrente",
      titulo: "Corrente do carregador",
      unidade: "mA",
      minimo: 0,
      faixa: 200,
      decimais: 0,
      quando: "mede_corrente_carregador",
      series: [{ campo: "corrente_carregador", rotulo: "Corrente", cor: "#16a085" }]
    }
  ];

  var atualizacoes = 0;
  var pendente = false;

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

  function criar_paineis($raiz) {
    $.each(GRAFICOS, function (_, grafico) {
      var $painel = $("<div>", { "class": "grafico-painel", id: "grafico-" + grafico.id });
      $painel.append($("<h2>").text(grafico.titulo + " (" + grafico.unidade + ")"));
      if (grafico.series.length > 1) {
        $painel.append($("<div>", { "class": "grafico-legenda" }));
      }
      $painel.append($("<div>", { "class": "grafico-area" }));
      $painel.append($("<div>", { "class": "grafico-valor" }));
      if (grafico.quando) {
        $painel.hide();
      }
      $raiz.append($painel);
    });
  }

  // Decimals needed to write multiples of `passo` (a tick step of 2.5 needs
  // one), at most `maximo`.
  function casas(passo, maximo) {
    var d = 0;
    while (d < maximo && Math.abs(passo * Math.pow(10, d) - Math.round(passo * Math.pow(10, d))) > 1e-6) {
      d++;
    }
    return d;
  }

  function eixo_x(valor) {
    return valor === 0 ? "agora" : valor + " s";
  }

  // A steady reading would give a range of almost nothing, and flot would
  // spread rounding noise over the whole height: the range is at least
  // `faixa` wide, centred on the readings, and never below `minimo`.
  function eixo_y(grafico, menor, maior) {
    if (menor === null) {
      return { min: grafico.minimo || 0, max: (grafico.minimo || 0) + grafico.faixa, autoScale: "none" };
    }
    var folga = Math.max((grafico.faixa - (maior - menor)) / 2, (maior - menor) * 0.1);
    var min = menor - folga;
    var max = maior + folga;
    if (grafico.minimo !== undefined && min < grafico.minimo) {
      max += grafico.minimo - min;
      min = grafico.minimo;
    }
    return { min: min, max: max, autoScale: "none" };
  }

  // Draws one chart; returns how many points (non-null values) it drew.
  function desenhar(grafico, itens) {
    var $painel = $("#grafico-" + grafico.id);
    var ultimo_item = itens.length ? itens[itens.length - 1] : {};
    if (grafico.quando && ultimo_item[grafico.quando] !== "sim") {
      $painel.hide();
      return 0;
    }
    $painel.show();

    var pontos = 0;
    var ultimos = [];
    var menor = null;
    var maior = null;
    var dados = $.map(grafico.series, function (serie) {
      var linha = [];
      var ultimo = null;
      for (var i = 0; i < itens.length; i++) {
        var valor = itens[i][serie.campo];
        // The newest item is "now": x runs from -119 to 0 seconds.
        linha.push([i - (itens.length - 1), valor]);
        if (valor !== null && valor !== undefined) {
          pontos++;
          ultimo = valor;
          menor = menor === null ? valor : Math.min(menor, valor);
          maior = maior === null ? valor : Math.max(maior, valor);
        }
      }
      if (ultimo !== null) {
        ultimos.push({ rotulo: serie.rotulo, valor: ultimo });
      }
      return [{ label: serie.rotulo, data: linha, color: serie.cor }];
    });

    var decimais = grafico.decimais === undefined ? 1 : grafico.decimais;
    $.plot($painel.find(".grafico-area"), dados, {
      series: { lines: { show: true, lineWidth: 2 }, shadowSize: 0 },
      xaxis: { min: 1 - itens.length, max: 0, tickFormatter: eixo_x },
      yaxis: $.extend(eixo_y(grafico, menor, maior), {
        tickFormatter: function (valor, eixo) {
          return numero(valor, casas(eixo.tickSize, decimais));
        }
      }),
      grid: { borderWidth: 1, borderColor: "#b8c2cc", backgroundColor: "#ffffff" },
      // Above the chart, where it never hides a line.
      legend: {
        show: grafico.series.length > 1,
        noColumns: grafico.series.length,
        container: $painel.find(".grafico-legenda").get(0) || null,
        backgroundColor: "#fafbfc"
      }
    });

    var agora = $.map(ultimos, function (u) {
      return (ultimos.length > 1 ? u.rotulo.toLowerCase() + " " : "") + numero(u.valor, decimais) + " " + grafico.unidade;
    });
    $painel
      .find(".grafico-valor")
      .text(agora.length ? "Agora: " + agora.join(" \u00b7 ") : "Sem leituras nos \u00faltimos dois minutos");
    return pontos;
  }

  function receber(resposta) {
    var $raiz = $("#graficos");
    atualizacoes++;
    $raiz.attr("data-atualizacoes", atualizacoes).removeAttr("data-erro-feed");
    if (!resposta || resposta.status !== "ok") {
      $raiz.attr({ "data-itens": 0, "data-pontos": 0 });
      aviso("Equipamento est\u00e1 desconectado !");
      return;
    }
    var itens = resposta.eventos || [];
    var pontos = 0;
    $.each(GRAFICOS, function (_, grafico) {
      pontos += desenhar(grafico, itens);
    });
    $raiz.attr({ "data-itens": itens.length, "data-pontos": pontos });
    aviso(pontos === 0 ? "Ainda n\u00e3o h\u00e1 leituras nos \u00faltimos dois minutos." : "");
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

  $(function () {
    var $raiz = $("#graficos");
    if (!$raiz.length) {
      return;
    }
    criar_paineis($raiz);
    atualizar();
    // jquery.timers when present; a plain interval does the same otherwise.
    if ($.fn.everyTime) {
      $raiz.everyTime(INTERVALO, "graficos", atualizar);
    } else {
      window.setInterval(atualizar, INTERVALO);
    }
  });
})(jQuery);
