export const greeting = '你好，墨巢'
document.querySelector('#app').textContent = greeting
