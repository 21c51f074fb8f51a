// The canvas's pointer events, which emscripten's html5.h does not offer: each
// pointer (a finger, a pen, the mouse with its main button) reaches the surface's
// callback in canvas pixels, as the surface's touches are.
mergeInto(LibraryManager.library, {
    canvasPointerListen: function(selector, callback, userData) {
        var canvas = document.querySelector(UTF8ToString(selector));
        if (!canvas)
            return false;
        var kinds = { pointerdown: 0, pointermove: 1, pointerup: 2, pointercancel: 3 };
        var onPointer = function(e) {
            if (e.type === 'pointerdown') {
                if (e.pointerType === 'mouse' && e.button !== 0)
                    return;
                // The finger keeps its touch when it slides off the canvas.
                try {
                    canvas.setPointerCapture(e.pointerId);
                } catch (x) {
                }
                canvas.focus();
            }
            e.preventDefault();
            // The drawing buffer shows whole and centred in the element (object-fit: contain).
            var rect = canvas.getBoundingClientRect();
            var scale = Math.min(rect.width / canvas.width, rect.height / canvas.height);
            var x = (e.clientX - rect.left - (rect.width - canvas.width * scale) / 2) / scale;
            var y = (e.clientY - rect.top - (rect.height - canvas.height * scale) / 2) / scale;
            // Emscripten expands the macro when it links the library.
            // clang-format off
            {{{ makeDynCall('viiidd', 'callback') }}}(userData, kinds[e.type], e.pointerId | 0, x, y);
            // clang-format on
        };
        var onMenu = function(e) {
            e.preventDefault();
        };
        Object.keys(kinds).forEach(function(type) {
            canvas.addEventListener(type, onPointer, { passive: false });
        });
        canvas.addEventListener('contextmenu', onMenu);
        Module['canvasPointers'] = { canvas: canvas, kinds: kinds, onPointer: onPointer, onMenu: onMenu };
        return true;
    },
    canvasPointerUnlisten: function() {
        var listening = Module['canvasPointers'];
        if (!listening)
            return;
        Object.keys(listening.kinds).forEach(function(type) {
            listening.canvas.removeEventListener(type, listening.onPointer, { passive: false });
        });
        listening.canvas.removeEventListener('contextmenu', listening.onMenu);
        Module['canvasPointers'] = null;
    },
});
