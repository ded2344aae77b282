"""Name pools of the synthetic VHF traffic: vessels, marinas, coast stations, sea areas.

Names stay in Latin letters on both the English and the Russian side, as skippers write them.
"""

VESSELS = [
    "Aurora", "Sea Breeze", "Blue Horizon", "Nordic Star", "Albatross", "Windrush", "Calypso",
    "Serenity", "Marlin", "Osprey", "Polaris", "Seagull", "Silver Wave", "Morning Star",
    "Northern Light", "Kestrel", "Orion", "Neptune", "Mistral", "Sirocco", "Tramontana",
    "Bora", "Zephyr", "Halcyon", "Petrel", "Cormorant", "Pelican", "Dolphin", "Sea Otter",
    "Blue Marlin", "Red Falcon", "White Heron", "Golden Eagle", "Wanderer", "Voyager",
    "Explorer", "Discovery", "Endeavour", "Resolute", "Valiant", "Intrepid", "Fortuna",
    "Stella Maris", "Santa Maria", "Bella Vita", "Dolce Vita", "La Paloma", "Esperanza",
    "Maria", "Elena", "Katarina", "Natalia", "Svetlana", "Olga", "Irina", "Anastasia",
    "Vega", "Altair", "Sirius", "Rigel", "Antares", "Capella", "Arcturus", "Spica",
    "Blue Lagoon", "Coral Reef", "Sea Spirit", "Free Spirit", "Wild Goose", "Swallow",
    "Skylark", "Nightingale", "Dragonfly", "Butterfly", "Firefly", "Moonshine", "Sunrise",
    "Sunset", "Evening Star", "Ocean Dream", "Sea Dream", "Dreamcatcher", "Liberty",
    "Freedom", "Independence", "Harmony", "Melody", "Rhapsody", "Serenade", "Odyssey",
    "Argo", "Triton", "Poseidon", "Atlantis", "Meltemi", "Levante", "Ponente", "Scirocco",
    "Blue Moon", "Half Moon", "Silver Moon", "Sea Wolf", "Storm Petrel", "Gannet",
    "Puffin", "Tern", "Curlew", "Sandpiper", "Kingfisher", "Heron", "Swift", "Falcon",
]

MARINAS = [
    "North Quay", "Port Solent", "Marina Kastela", "Marina Frapa", "Port Vell", "Marina Dorada",
    "Port Grimaud", "Marina Baotic", "Marina Punat", "Marina Cervia", "Porto Cervo",
    "Marina di Pisa", "Port Hercule", "Marina Zea", "Marina Gouvia", "Lefkas Marina",
    "Marina Sukosan", "Marina Mandalina", "Port Louis", "Royal Harbour", "Cowes Harbour",
    "Falmouth Haven", "Brixham Marina", "Dartmouth Harbour", "Plymouth Yacht Haven",
    "Port Pin Rolland", "Marina Kremik", "Marina Tribunj", "Marina Ramova", "Marina Hramina",
    "Marina Vodice", "Marina Veruda", "Marina Rovinj", "Marina Portoroz", "Marina Izola",
    "Porto Montenegro", "Marina Bar", "Marina Kotor", "Marina Alimos", "Marina Flisvos",
    "Marina Kalamata", "Marina Preveza", "Bodrum Marina", "Marmaris Yacht Marina",
    "Setur Marina", "Port Adriano", "Marina Ibiza", "Port de Soller", "Marina Lanzarote",
    "Harbour Control", "Port Control", "South Pier", "East Basin", "West Harbour",
]

COAST_STATIONS = [
    "Split Radio", "Rijeka Radio", "Dubrovnik Radio", "Solent Coastguard", "Falmouth Coastguard",
    "Humber Coastguard", "Olympia Radio", "Roma Radio", "Livorno Radio", "Monaco Radio",
    "Cross Med", "Cross Gris Nez", "Barcelona Radio", "Valencia Radio", "Palma Radio",
    "Malta Radio", "Piraeus Radio", "Izmir Radio", "Antalya Radio", "Kiel Radio",
    "Bremen Rescue", "Den Helder Coastguard", "Lyngby Radio", "Tallinn Radio", "Helsinki Radio",
    "Stockholm Radio", "Dover Coastguard", "Milford Haven Coastguard", "Shannon Radio",
    "Gdynia Radio",
]

SEA_AREAS = [
    "Northern Adriatic", "Central Adriatic", "Southern Adriatic", "Ligurian Sea",
    "Tyrrhenian Sea", "Ionian Sea", "Aegean Sea", "Gulf of Lion", "Balearic Islands",
    "Wight", "Portland", "Plymouth", "Dover", "Thames", "Humber", "Lundy", "Fastnet",
    "Irish Sea", "German Bight", "Fisher", "Skagerrak", "Gulf of Finland", "Gulf of Riga",
    "Southern Baltic", "Alboran", "Sicily Strait", "Crete", "Cyclades", "Dodecanese",
]

PLACES = [
    "Cape Kamenjak", "Cape Ploca", "Point Lizard", "Start Point", "St Catherine's Point",
    "Cape Sounion", "Cape Maleas", "Capo Testa", "Capo Carbonara", "Cape Bon", "Vis Island", "Hvar Island", "Brac Island", "Korcula Island",
    "Lastovo Island", "Mljet Island", "Elba Island", "Capri Island", "Paxos Island",
    "Needles Channel", "Hurst Point", "Ushant", "Dungeness",
]

CALLSIGN_PREFIXES = ["MA", "MB", "MC", "2A", "9A", "IZ", "SV", "OH", "DA", "DB", "PD", "UB",
                     "UA", "RU", "EA", "FR", "TC", "SP", "ES", "LY", "YL", "OZ", "SM", "EI"]

PONTOONS = list("ABCDEFGHKLMNP")
