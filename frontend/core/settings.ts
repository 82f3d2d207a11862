// Deployment settings compiled in from config/<profile>.json.
export const settings: InkdenSettings = __INKDEN_SETTINGS__

/** Application version reported when the host cannot tell. */
export const APP_VERSION = '0.50.1'
