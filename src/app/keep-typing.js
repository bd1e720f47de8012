// What someone typing keeps across a render: the values typed into the screen's fields, the focus, the caret and the selection.

// Forms whose next render starts from the status, not from what was typed:
// a form just saved. Ids of the elements that hold them.
const formsStartingAfresh = new Set();

function startFormAfresh(id) {
  formsStartingAfresh.add(id);
}

function typedValue(field) {
  if (field instanceof HTMLInputElement && (field.type === 'checkbox' || field.type === 'radio')) {
    return field.checked !== field.defaultChecked ? {checked: field.checked} : null;
  }
  if (field instanceof HTMLSelectElement) {
    const chosen = field.selectedOptions[0];
    return chosen && !chosen.defaultSelected ? {value: field.value} : null;
  }
  return field.value !== field.defaultValue ? {value: field.value} : null;
}

function putTypedValue(field, typed) {
  if ('checked' in typed) {
    field.checked = typed.checked;
  } else if (field instanceof HTMLSelectElement) {
    // A choice the new render no longer offers is not forced back.
    if ([...field.options].some((o) => o.value === typed.value && !o.disabled)) field.value = typed.value;
  } else {
    field.value = typed.value;
  }
}

function caretOf(el) {
  try {
    if (typeof el.selectionStart !== 'number') return null;
    return [el.selectionStart, el.selectionEnd, el.selectionDirection];
  } catch (_) {
    return null; // a field type without a caret (number, …)
  }
}

function putCaret(el, caret) {
  if (!caret) return;
  try {
    el.setSelectionRange(...caret);
  } catch (_) {
    // the new field takes no caret
  }
}

// The focused element's place in a long table whose rows are built late
// (deferred-rows.js): the new render's row of that place may still be empty.
function deferredPlace(el) {
  const row = el.closest('tr');
  const body = row && row.parentElement;
  if (!body || !body.id) return null;
  return {bodyId: body.id, index: Array.prototype.indexOf.call(body.rows, row)};
}

// Called before a render replaces the screen in `app`; answers the function
// that puts back, after it, what was typed, the focus and the caret.
function keepTyping() {
  const app = byId('app');
  if (!app) return () => {};
  const afresh = [...formsStartingAfresh].map((id) => byId(id)).filter(Boolean);
  formsStartingAfresh.clear();
  const typed = [];
  app.querySelectorAll('input[id], select[id], textarea[id]').forEach((field) => {
    if (afresh.some((form) => form.contains(field))) return;
    const value = typedValue(field);
    if (value) typed.push({id: field.id, tag: field.tagName, type: field.type, value});
  });
  const active = document.activeElement;
  const focus = active && active !== app && app.contains(active) && !afresh.some((form) => form.contains(active))
    ? {key: elementKey(active), caret: caretOf(active), place: deferredPlace(active)}
    : null;
  return () => {
    typed.forEach(({id, tag, type, value}) => {
      const field = byId(id);
      if (field && app.contains(field) && field.tagName === tag && field.type === type) putTypedValue(field, value);
    });
    if (focus && focus.key && !topModal()) {
      if (focus.place) buildDeferredRowAt(focus.place.bodyId, focus.place.index);
      const el = app.querySelector(focus.key);
      if (canTakeFocus(el)) {
        el.focus({preventScroll: true});
        putCaret(el, focus.caret);
      }
    }
  };
}
