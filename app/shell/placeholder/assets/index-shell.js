// Placeholder page until the interface lands: shows the window's label.
const label = window.__TAMSU_LABEL__ ?? new URLSearchParams(location.search).get("window") ?? "main";
const root = document.getElementById("root");
root.textContent = label;
root.dataset.label = label;
document.documentElement.dataset.ready = "1";
