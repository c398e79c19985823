/* Timers bound to elements, for the pages of QEL UPS Server.
 *
 *   $(el).everyTime(interval, label, fn[, times])  call fn every interval
 *   $(el).oneTime(interval, label, fn)              call fn once
 *   $(el).stopTime([label[, fn]])                   stop that label's timers
 *                                                   (all without a label)
 *
 * interval: milliseconds, or a text such as "500ms", "10s", "2m", "1h".
 * label may be left out (everyTime(interval, fn)); the interval is then the
 * label. fn runs with `this` = the element and the call count; returning
 * false from it stops that timer. times (optional) limits the calls.
 */
(function ($) {
  "use strict";

  var KEY = "qel.timers";
  var UNITS = { ms: 1, s: 1000, m: 60000, h: 3600000 };

  function milliseconds(interval) {
    if (typeof interval === "number") return interval;
    var m = /^\s*(\d+(?:\.\d+)?)\s*(ms|s|m|h)?\s*$/.exec(String(interval));
    if (!m) throw new Error("jquery.timers: bad interval '" + interval + "'");
    return parseFloat(m[1]) * UNITS[m[2] || "ms"];
  }

  // label -> list of {id, fn} for one element
  function timersOf(element) {
    var timers = $.data(element, KEY);
    if (!timers) {
      timers = {};
      $.data(element, KEY, timers);
    }
    return timers;
  }

  function remove(element, label, timer) {
    clearInterval(timer.id);
    var list = timersOf(element)[label];
    if (!list) return;
    var i = $.inArray(timer, list);
    if (i >= 0) list.splice(i, 1);
    if (!list.length) delete timersOf(element)[label];
  }

  $.fn.everyTime = function (interval, label, fn, times) {
    if (typeof label === "function") {
      times = fn;
      fn = label;
      label = interval;
    }
    var ms = Math.max(1, milliseconds(interval));
    label = String(label);
    return this.each(function () {
      var element = this, count = 0, timer = { fn: fn };
      timer.id = setInterval(function () {
        count++;
        var result = fn.call(element, count);
        if (result === false || (times && count >= times)) remove(element, label, timer);
      }, ms);
      var timers = timersOf(element);
      (timers[label] = timers[label] || []).push(timer);
    });
  };

  $.fn.oneTime = function (interval, label, fn) {
    if (typeof label === "function") return this.everyTime(interval, interval, label, 1);
    return this.everyTime(interval, label, fn, 1);
  };

  $.fn.stopTime = function (label, fn) {
    return this.each(function () {
      var element = this, timers = timersOf(element);
      var labels = label === undefined ? $.map(timers, function (v, k) { return k; }) : [String(label)];
      $.each(labels, function (_, l) {
        $.each((timers[l] || []).slice(), function (_, timer) {
          if (!fn || timer.fn === fn) remove(element, l, timer);
        });
      });
    });
  };
})(jQuery);
