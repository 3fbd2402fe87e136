// Page steps written once for both ways a flow meets the program: chromium driven by playwright, and
// the program's real WebKitGTK window driven by page scripts (elements found by selector and text,
// clicked with mouse events, typed with input events). Elements are matched by a CSS selector and,
// optionally, a text they contain; only drawn elements count.
import { pageInvoke, until } from "./harness.mjs";
import { CALL } from "./windowLib.mjs";

// Page-side: the first drawn element matching `sel` whose text holds `text`.
const FIND =
  "const find = (sel, text) => [...document.querySelectorAll(sel)].find((e) => (text == null || e.textContent.includes(text)) && e.getClientRects().length > 0);";

class Ui {
  /** Runs BODY (statements of an async function; `a` holds `args`, `find` is defined) in the page. */
  eval(_body, _args) {
    throw new Error("not implemented");
  }

  /** Waits until an element matching `sel` (holding `text`) is drawn. */
  waitFor(sel, text = null, ms = 90_000) {
    return until(() => this.eval("return !!find(a.sel, a.text);", { sel, text }), `${sel} ${text ?? ""}`.trim(), ms);
  }

  /** Waits until no element matching `sel` (holding `text`) is drawn. */
  gone(sel, text = null, ms = 90_000) {
    return until(() => this.eval("return !find(a.sel, a.text);", { sel, text }), `${sel} ${text ?? ""} to go`.trim(), ms);
  }

  text(sel, text = null) {
    return this.eval("return find(a.sel, a.text)?.textContent ?? null;", { sel, text });
  }

  texts(sel) {
    return this.eval("return [...document.querySelectorAll(a.sel)].map((e) => e.textContent);", { sel });
  }

  /** Waits for `sel` and answers its text once `test` accepts it. */
  async textWhen(sel, test, what, ms = 90_000) {
    let last = null;
    await until(
      async () => {
        last = await this.text(sel);
        return last !== null && test(last);
      },
      what,
      ms,
    ).catch((e) => {
      throw new Error(`${e.message}; last seen ${JSON.stringify(last)}`);
    });
    return last;
  }
}

/** Chromium through playwright: real pointer and keyboard input. */
export class PageUi extends Ui {
  constructor(page) {
    super();
    this.page = page;
  }

  eval(body, args = {}) {
    return this.page.evaluate(`(async (a) => { ${FIND} ${body} })(${JSON.stringify(args)})`);
  }

  invoke(name, args = {}) {
    return pageInvoke(this.page, name, args).then(([status, value]) => {
      if (status !== 200) throw new Error(`${name}: ${JSON.stringify(value)}`);
      return value;
    });
  }

  locate(sel, text) {
    const all = this.page.locator(sel);
    return (text === null ? all : all.filter({ hasText: text })).first();
  }

  click(sel, text = null) {
    return this.locate(sel, text).click();
  }

  fill(sel, value) {
    return this.locate(sel, null).fill(value);
  }

  /** Sets a checkbox, or the one inside a matching label. */
  check(sel, text = null, on = true) {
    return this.locate(sel, text).setChecked(on);
  }

  select(sel, label) {
    return this.locate(sel, null).selectOption({ label });
  }

  press(sel, key) {
    return this.locate(sel, null).press(key);
  }
}

/** The real window through page scripts, one `js` driver line each. */
export class WindowUi extends Ui {
  constructor(window, label = "main") {
    super();
    this.window = window;
    this.label = label;
  }

  eval(body, args = {}) {
    return this.window.js(this.label, `const a = ${JSON.stringify(args)}; ${FIND} ${body}`);
  }

  invoke(name, args = {}) {
    return this.eval(`${CALL} return await call(a.name, a.args);`, { name, args });
  }

  /** Retries a page step that answers false until the element it needs is there and enabled. */
  step(body, args, what) {
    return until(() => this.eval(body, args), what, 90_000);
  }

  click(sel, text = null) {
    return this.step(
      "const e = find(a.sel, a.text); if (!e || e.disabled) return false; e.scrollIntoView({ block: 'center' });" +
        " const r = e.getBoundingClientRect(); const at = { bubbles: true, cancelable: true, view: window, button: 0, clientX: r.x + r.width / 2, clientY: r.y + r.height / 2 };" +
        " for (const t of ['pointerdown', 'mousedown', 'pointerup', 'mouseup']) e.dispatchEvent(new MouseEvent(t, at)); e.click(); return true;",
      { sel, text },
      `${sel} ${text ?? ""} to click`,
    );
  }

  /** Types `value` in place of the field's text: the value set as the browser's own editing does, then an input event. */
  fill(sel, value) {
    return this.step(
      "const e = find(a.sel); if (!e || e.disabled) return false; e.focus();" +
        " const proto = e instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;" +
        " Object.getOwnPropertyDescriptor(proto, 'value').set.call(e, a.value);" +
        " e.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: a.value })); return true;",
      { sel, value },
      `${sel} to type in`,
    );
  }

  check(sel, text = null, on = true) {
    return this.step(
      "const e = find(a.sel, a.text); const box = e && (e.matches('input') ? e : e.querySelector('input')); if (!box || box.disabled) return false;" +
        " if (box.checked !== a.on) box.click(); return box.checked === a.on;",
      { sel, text, on },
      `${sel} ${text ?? ""} to check`,
    );
  }

  select(sel, label) {
    return this.step(
      "const e = find(a.sel); const o = e && [...e.options].find((x) => x.textContent === a.label); if (!o) return false;" +
        " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(e, o.value); e.dispatchEvent(new Event('change', { bubbles: true })); return true;",
      { sel, label },
      `${label} in ${sel}`,
    );
  }

  press(sel, key) {
    return this.step(
      "const e = find(a.sel); if (!e) return false; e.focus();" +
        " for (const t of ['keydown', 'keyup']) e.dispatchEvent(new KeyboardEvent(t, { key: a.key, bubbles: true, cancelable: true })); return true;",
      { sel, key },
      `${key} in ${sel}`,
    );
  }
}
