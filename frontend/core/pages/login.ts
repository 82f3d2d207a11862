// Checks used by the sign-in page.

/** "1", a digit 3–9, then nine digits: a mainland mobile number. */
export function isValidPhone(phone: string): boolean {
  return /^1[3-9]\d{9}$/.test(phone)
}

export const AGREEMENT_WARNING = '请先勾选并同意《用户协议》和《隐私政策》'
export const SMS_COUNTDOWN_SECONDS = 60
