// Delegated events: one listener per kind of event on the document, which hands each event to the handler its element's data-action names.
//
// Markup that a render replaces carries `data-action="<name>"` on the
// controls that act; a part registers its names once, when the script
// loads, so that no render wires anything again:
//
//   onActions({
//     'save-camera': {click: (button, event) => saveCamera()},
//     'camera-form-field': {input: resetTest, change: resetTest},
//   });
//
// A disabled control is never handed a click.
const ACTIONS = new Map();

const ACTION_EVENTS = ['click', 'change', 'input', 'keydown'];

function onActions(table) {
  Object.entries(table).forEach(([name, handlers]) => {
    if (ACTIONS.has(name)) throw new Error(`The action ${name} is registered twice.`);
    ACTIONS.set(name, handlers);
  });
}

ACTION_EVENTS.forEach((type) => {
  document.addEventListener(type, (event) => {
    const el = event.target instanceof Element ? event.target.closest('[data-action]') : null;
    const handlers = el && ACTIONS.get(el.dataset.action);
    if (!handlers || !Object.hasOwn(handlers, type)) return;
    if (type === 'click' && el.disabled) return;
    handlers[type](el, event);
  });
});
