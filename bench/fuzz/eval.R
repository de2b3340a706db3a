# Independent evaluator of the log-concave likelihood (univariate and PH),
# written from the model only: piecewise-linear log density on knots,
# optional exponential tails with their own slopes, closed-form integrals.
# Shares nothing with the package.

# E(x) = expm1(x)/x, 1 at 0, stable for small |x|.
ev_E <- function(x) ifelse(abs(x) < 1e-12, 1 + x / 2, expm1(x) / x)

# A density object: knots, unnormalised logdens, tail slopes (NA = no tail).
ev_dens <- function(knots, logdens, ls = NA_real_, rs = NA_real_) {
  K <- length(knots)
  stopifnot(K >= 1, length(logdens) == K, all(diff(knots) > 0))
  if (K == 1) stopifnot(!is.na(ls) || !is.na(rs))
  s <- if (K > 1) diff(logdens) / diff(knots) else numeric()
  # piece masses: [left tail], segments, [right tail]
  seg <- if (K > 1) {
    h <- diff(knots)
    top <- pmax(logdens[-K], logdens[-1])
    x <- abs(s) * h
    ifelse(x < 1e-12, exp(logdens[-K]) * h * (1 + s * h / 2),
           exp(top) * h * (-expm1(-x)) / pmax(x, 1e-300))
  } else numeric()
  lt <- if (!is.na(ls)) { stopifnot(ls > 0); exp(logdens[1]) / ls } else 0
  rt <- if (!is.na(rs)) { stopifnot(rs < 0); exp(logdens[K]) / (-rs) } else 0
  Z <- lt + sum(seg) + rt
  structure(list(knots = knots, phi = logdens - log(Z), s = s, ls = ls, rs = rs,
                 seg = seg / Z, lt = lt / Z, rt = rt / Z, K = K,
                 lo = if (is.na(ls)) knots[1] else -Inf,
                 hi = if (is.na(rs)) knots[K] else Inf), class = "ev_dens")
}

# log density at t (normalised); -Inf outside the support.
ev_logf <- function(d, t) {
  k <- d$knots; K <- d$K; phi <- d$phi
  out <- rep(-Inf, length(t))
  inside <- t >= k[1] & t <= k[K]
  if (any(inside)) {
    out[inside] <- if (K == 1) phi[1] else approx(k, phi, t[inside], ties = "ordered")$y
  }
  lo <- t < k[1]
  if (!is.na(d$ls) && any(lo)) out[lo] <- phi[1] + d$ls * (t[lo] - k[1])
  hi <- t > k[K]
  if (!is.na(d$rs) && any(hi)) out[hi] <- phi[K] + d$rs * (t[hi] - k[K])
  out
}

# mass of [a, b] for one a <= b, both inside the same piece p
# (p = 0 left tail, 1..K-1 segment, K right tail)
ev_piece <- function(d, p, a, b) {
  if (b <= a) return(0)
  k <- d$knots
  if (p == 0) {
    fb <- exp(d$phi[1] + d$ls * (b - k[1]))
    if (a == -Inf) return(fb / d$ls)
    return(fb * (-expm1(-d$ls * (b - a))) / d$ls)
  }
  if (p == d$K) {
    fa <- exp(d$phi[d$K] + d$rs * (a - k[d$K]))
    if (b == Inf) return(fa / (-d$rs))
    return(fa * (-expm1(d$rs * (b - a))) / (-d$rs))
  }
  s <- d$s[p]
  pa <- d$phi[p] + s * (a - k[p]); pb <- d$phi[p] + s * (b - k[p])
  x <- abs(s) * (b - a)
  exp(max(pa, pb)) * (b - a) * (if (x < 1e-12) 1 - x / 2 else -expm1(-x) / x)
}

# full piece masses in order 0..K
ev_pieces <- function(d) c(d$lt, d$seg, d$rt)

# mass of (a, b], vectorised, with a, b clipped to the support
ev_mass <- function(d, a, b) {
  K <- d$K; k <- d$knots
  nn <- max(length(a), length(b)); a <- rep_len(a, nn); b <- rep_len(b, nn)
  a <- pmax(a, d$lo); b <- pmin(b, d$hi)
  full <- ev_pieces(d)
  Cl <- c(0, cumsum(full))             # Cl[p+1] = mass of pieces < p
  Cu <- rev(c(0, cumsum(rev(full))))   # Cu[p+1] = mass of pieces >= p
  pa <- findInterval(a, k)             # piece index 0..K
  pb <- findInterval(b, k, left.open = TRUE)
  out <- numeric(length(a))
  for (i in seq_along(a)) {
    if (!(b[i] > a[i])) { out[i] <- 0; next }
    p <- pa[i]; q <- pb[i]
    if (p == q) { out[i] <- ev_piece(d, p, a[i], b[i]); next }
    left <- ev_piece(d, p, a[i], k[p + 1])
    right <- ev_piece(d, q, k[q], b[i])
    mid <- if (q - p >= 2) {
      if (Cl[p + 2] < 0.5) Cl[q + 1] - Cl[p + 2] else Cu[p + 2] - Cu[q + 1]
    } else 0
    out[i] <- left + max(mid, 0) + right
  }
  out
}

# univariate log-likelihood; left == right exact, else (left, right]
ev_loglik <- function(d, left, right, w = rep(1, length(left))) {
  keep <- w > 0
  left <- left[keep]; right <- right[keep]; w <- w[keep]
  ex <- left == right
  ll <- numeric(length(left))
  if (any(ex)) ll[ex] <- ev_logf(d, left[ex])
  if (any(!ex)) ll[!ex] <- log(ev_mass(d, left[!ex], right[!ex]))
  sum(w * ll)
}

# log of the mass above t; in the right tail from its closed form
# phi_K + rs (t - t_K) - log(-rs), finite where the mass underflows; where the
# mass above t is below 1e-250 elsewhere, from the log masses of the pieces
# (ev_logS_pieces); where the mass below t is under 1/2, as log1p of minus
# that mass (the log of a mass above near 1 keeps only its absolute digits,
# which a large multiplier nu makes count)
ev_logS <- function(d, t) {
  out <- log(ev_mass(d, t, Inf))
  small <- is.finite(t) & !(out > log(1e-250))
  if (any(small)) out[small] <- ev_logS_pieces(d, t[small])
  if (!is.na(d$rs)) {
    tail <- t > d$knots[d$K] & is.finite(t)
    out[tail] <- d$phi[d$K] + d$rs * (t[tail] - d$knots[d$K]) - log(-d$rs)
  }
  fin <- is.finite(t)
  if (any(fin)) {
    below <- ev_mass(d, -Inf, t[fin])
    near <- below < 0.5
    out[fin][near] <- log1p(-below[near])
  }
  out
}

# log(exp(a) + exp(b)) of two vectors, -Inf allowed
ev_logadd <- function(a, b) {
  top <- pmax(a, b)
  ifelse(top == -Inf, -Inf, top + log1p(exp(-abs(a - b))))
}

# log of the mass of a linear log-density piece from value pa to pb over a
# length h > 0, taken from its higher end
ev_logpiece <- function(pa, pb, h) {
  x <- abs(pb - pa)
  log(h) + pmax(pa, pb) + ifelse(x < 1e-12, log1p(-x / 2), log(-expm1(-x) / pmax(x, 1e-300)))
}

# log of the mass above each t, in log space throughout: the piece holding t
# up to its upper knot, and the whole pieces above (summed from the top)
ev_logS_pieces <- function(d, t) {
  k <- d$knots; K <- d$K; phi <- d$phi
  # log mass of the whole pieces at and above piece p (p = 0..K), index p + 1
  whole <- c(if (!is.na(d$ls)) phi[1] - log(d$ls) else -Inf,
             if (K > 1) ev_logpiece(phi[-K], phi[-1], diff(k)) else numeric(),
             if (!is.na(d$rs)) phi[K] - log(-d$rs) else -Inf)
  from <- rep(-Inf, K + 2)
  for (p in K:0) from[p + 1] <- ev_logadd(whole[p + 1], from[p + 2])
  vapply(t, function(z) {
    p <- findInterval(z, k)
    if (p == K) {
      if (is.na(d$rs)) return(-Inf)
      return(phi[K] + d$rs * (z - k[K]) - log(-d$rs))
    }
    if (p == 0) {
      if (is.na(d$ls)) return(from[2])
      h <- k[1] - z
      part <- phi[1] - log(d$ls) + log(-expm1(-d$ls * h))
      return(ev_logadd(part, from[2]))
    }
    pz <- phi[p] + d$s[p] * (z - k[p])
    part <- if (k[p + 1] > z) ev_logpiece(pz, phi[p + 1], k[p + 1] - z) else -Inf
    ev_logadd(part, from[p + 2])
  }, numeric(1))
}

# PH log-likelihood, S(t|x) = S0(t)^exp(x'beta)
ev_loglik_ph <- function(d, beta, x, left, right, w = rep(1, length(left))) {
  x <- as.matrix(x)
  eta <- if (length(beta)) drop(x %*% beta) else rep(0, length(left))
  nu <- exp(eta)
  ex <- left == right
  ll <- numeric(length(left))
  # S0 is exactly 1 at or below the lowest point of the support
  logS <- function(t) ifelse(t <= d$lo, 0, ev_logS(d, t))
  if (any(ex)) {
    i <- which(ex)
    ls <- logS(left[i])
    ll[i] <- eta[i] + ev_logf(d, left[i]) + ifelse(nu[i] == 1, 0, (nu[i] - 1) * ls)
  }
  if (any(!ex)) {
    i <- which(!ex)
    logSl <- logS(left[i])
    P <- ifelse(right[i] >= d$hi, exp(logSl), ev_mass(d, left[i], right[i]))
    # log S0(r) - log S0(l): from the interval's mass when it is small, from
    # the masses above r and l (in logs) when that is small or underflows
    logSr <- ifelse(right[i] >= d$hi, -Inf, logS(right[i]))
    # (below 1e-250 of the total the ratio is left to the log masses)
    q <- ifelse(logSl > log(1e-250), pmin(P / exp(logSl), 1), 1)
    dd <- ifelse(right[i] >= d$hi, -Inf,
                 ifelse(q < 0.5 & P > 0, log1p(-q), logSr - logSl))
    ll[i] <- nu[i] * logSl + log(-expm1(nu[i] * dd))
  }
  sum(w * ll)
}

# density from an engine result list (or lcfit object)
ev_from_res <- function(res) {
  ls <- if (!is.null(res$left_slope)) res$left_slope else NA_real_
  rs <- if (!is.null(res$right_slope)) res$right_slope else NA_real_
  ev_dens(res$knots, res$logdens, ls, rs)
}

# perturbed density: phi + eps * g(t) evaluated at knots (plus knot c
# inserted), tails slopes shifted by eps * g'(tail)
ev_bend <- function(d, c, eps, scale = 1) {
  k <- d$knots; phi <- d$phi; ls <- d$ls; rs <- d$rs; K <- d$K
  if (!(c %in% k)) {
    pc <- ev_logf(d, c)
    k2 <- sort(c(k, c)); phi2 <- c(phi, pc)[order(c(k, c))]
  } else { k2 <- k; phi2 <- phi }
  if (c >= k[1]) {
    # -(t - c)_+ / scale: bends down above c
    g <- -pmax(k2 - c, 0) / scale
    phi2 <- phi2 + eps * g
    if (!is.na(rs)) rs <- rs - eps / scale
  } else {
    g <- -pmax(c - k2, 0) / scale
    phi2 <- phi2 + eps * g
    if (!is.na(ls)) ls <- ls + eps / scale
  }
  ev_dens(k2, phi2, ls, rs)
}

# directional derivative of adding a kink at c (central differences)
ev_gain <- function(res, cands, lik, scale = 1, eps = 1e-6) {
  d <- ev_from_res(res)
  vapply(cands, function(c) {
    if (c < d$lo || c > d$hi) return(NA_real_)
    up <- lik(ev_bend(d, c, eps, scale)); dn <- lik(ev_bend(d, c, -eps, scale))
    (up - dn) / (2 * eps)
  }, 0)
}

# Brute-force check of a univariate fit's optimality with the evaluator:
# the largest gain of a kink over a fine grid (plus every finite end), and
# the largest |d loglik / d phi_k| at the knots (phi normalised by the
# evaluator, so the direction phi + c is flat), both relative to W.
ev_certificate <- function(a, r, grid_size = 1500) {
  lik <- function(d) ev_loglik(d, a$left, a$right, a$weights)
  ends <- unique(c(a$left, a$right)); ends <- ends[is.finite(ends)]
  s <- diff(range(ends)); if (s == 0) s <- 1
  d <- ev_from_res(r)
  lo <- max(d$lo, min(ends) - 0.5 * s); hi <- min(d$hi, max(ends) + 0.5 * s)
  grid <- sort(unique(c(seq(lo, hi, length.out = grid_size), ends[ends >= d$lo & ends <= d$hi])))
  W <- sum(a$weights)
  g <- ev_gain(r, grid, lik, scale = s)
  # gradient over phi at the knots and the tail slopes
  h <- 1e-6
  base <- r
  grad <- vapply(seq_along(r$knots), function(k) {
    up <- base; up$logdens[k] <- up$logdens[k] + h
    dn <- base; dn$logdens[k] <- dn$logdens[k] - h
    (lik(ev_from_res(up)) - lik(ev_from_res(dn))) / (2 * h)
  }, 0)
  list(max_gain = max(g, na.rm = TRUE) / W, at = grid[which.max(g)],
       grad = max(abs(grad)) / W, W = W, ll = lik(d))
}

# The fit with its last (first) segment continued straight to c beyond the
# last (before the first) knot: the support grows without a new kink.
ev_extend <- function(d, c) {
  k <- d$knots; phi <- d$phi; K <- d$K
  if (c > k[K] && is.na(d$rs)) {
    s <- if (K > 1) d$s[K - 1] else 0
    return(ev_dens(c(k, c), c(phi, phi[K] + s * (c - k[K])), d$ls, NA))
  }
  if (c < k[1] && is.na(d$ls)) {
    s <- if (K > 1) d$s[1] else 0
    return(ev_dens(c(c, k), c(phi[1] - s * (k[1] - c), phi), NA, d$rs))
  }
  d
}
