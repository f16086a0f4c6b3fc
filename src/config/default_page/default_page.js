// Calls get_settings through the page interface and shows the answer or the error text.
const button = document.getElementById('get-settings');
const result = document.getElementById('result');

button.addEventListener('click', async () => {
  result.textContent = '…';
  try {
    const value = await window.__TARNIK__.invoke('get_settings', {});
    result.dataset.state = 'ok';
    result.textContent = JSON.stringify(value, null, 2);
  } catch (error) {
    result.dataset.state = 'error';
    result.textContent = String(error);
  }
});
