# Optimality of a fit checked by perturbation, with the evaluator of eval.R
# only: the fitted log-concave density (and coefficients) are moved in every
# admissible direction by small steps, and the largest rise of the
# log-likelihood is reported. Nothing here comes from the package.
#
# A density is a list(knots, phi, ls, rs) (tail slopes NA when absent);
# admissible = knots increasing and inside the support, concave (slopes
# non-increasing, tails included), left tail slope > 0, right < 0, a tail
# only where the support is unbounded, and some mass (a tail or two knots).

pt_admissible <- function(p, support) {
  k <- p$knots; K <- length(k)
  if (K < 1 || any(!is.finite(k)) || any(!is.finite(p$phi))) return(FALSE)
  if (K > 1 && any(diff(k) <= 0)) return(FALSE)
  if (k[1] < support[1] || k[K] > support[2]) return(FALSE)
  if (!is.na(p$ls) && (is.finite(support[1]) || !(p$ls > 0))) return(FALSE)
  if (!is.na(p$rs) && (is.finite(support[2]) || !(p$rs < 0))) return(FALSE)
  if (K == 1 && is.na(p$ls) && is.na(p$rs)) return(FALSE)
  s <- c(p$ls[!is.na(p$ls)], if (K > 1) diff(p$phi) / diff(k), p$rs[!is.na(p$rs)])
  length(s) < 2 || all(diff(s) <= 1e-12 * pmax(1, abs(s[-1])))
}

pt_dens <- function(p) ev_dens(p$knots, p$phi, p$ls, p$rs)

pt_of_dens <- function(d) list(knots = d$knots, phi = d$phi, ls = d$ls, rs = d$rs)

# log density of p at t (inside its support), unnormalised
pt_logf <- function(p, t) {
  k <- p$knots; K <- length(k)
  if (t <= k[1]) return(if (t == k[1]) p$phi[1] else p$phi[1] + p$ls * (t - k[1]))
  if (t >= k[K]) return(if (t == k[K]) p$phi[K] else p$phi[K] + p$rs * (t - k[K]))
  approx(k, p$phi, t)$y
}

# p with a knot at c (c inside p's support), values unchanged
pt_with_knot <- function(p, c) {
  if (c %in% p$knots) return(p)
  v <- pt_logf(p, c)
  o <- order(c(p$knots, c))
  list(knots = c(p$knots, c)[o], phi = c(p$phi, v)[o], ls = p$ls, rs = p$rs)
}

# The directions: each a function of the step h >= 0 giving a density (h = 0
# gives the fit itself through the same construction, so that a rise is
# measured against a value computed the same way). `big` marks finite moves
# (to another shape), which need not fail at a local maximum.
pt_directions <- function(p, support, ends, spread, n_random = 60) {
  K <- length(p$knots); k <- p$knots
  lo <- if (is.na(p$ls)) k[1] else min(k[1], min(ends)) - spread
  hi <- if (is.na(p$rs)) k[K] else max(k[K], max(ends)) + spread
  out <- list()
  add <- function(name, f, big = FALSE) out[[length(out) + 1L]] <<- list(name = name, f = f, big = big)
  # a kink at c, bending down on the right of c or on its left
  se <- sort(unique(ends))
  mids <- if (length(se) > 1) (se[-1] + se[-length(se)]) / 2 else numeric()
  # random points over the whole range, and one in every gap between
  # neighbouring ends and knots (data clustered far from the rest are
  # otherwise missed)
  pts <- sort(unique(c(se, k)))
  inner <- if (length(pts) > 1) pts[-length(pts)] + runif(length(pts) - 1) * diff(pts) else numeric()
  if (length(inner) > 300) inner <- sample(inner, 300)
  cands <- unique(c(k, se, mids, inner, runif(n_random, lo, hi)))
  cands <- cands[cands >= lo & cands <= hi]
  # kinks bend by h per width of the fitted density's knot range
  width <- if (K > 1) k[K] - k[1] else spread
  for (c in cands) {
    local({
      c <- c
      add(sprintf("kink-right@%.10g", c), function(h) {
        q <- pt_with_knot(p, c)
        q$phi <- q$phi - h * pmax(q$knots - c, 0) / width
        if (!is.na(q$rs)) q$rs <- q$rs - h / width
        q
      })
      add(sprintf("kink-left@%.10g", c), function(h) {
        q <- pt_with_knot(p, c)
        q$phi <- q$phi - h * pmax(c - q$knots, 0) / width
        if (!is.na(q$ls)) q$ls <- q$ls + h / width
        q
      })
    })
  }
  for (j in seq_len(K)) {
    local({
      j <- j
      gap_lo <- if (j > 1) k[j] - k[j - 1] else spread
      gap_hi <- if (j < K) k[j + 1] - k[j] else spread
      for (sg in c(-1, 1)) local({
        sg <- sg
        add(sprintf("value%+d@knot%d", sg, j), function(h) { q <- p; q$phi[j] <- q$phi[j] + sg * h; q })
        add(sprintf("move%+d@knot%d", sg, j), function(h) {
          q <- p; q$knots[j] <- q$knots[j] + sg * h * (if (sg < 0) gap_lo else gap_hi); q
        })
      })
      if (j > 1 && j < K) add(sprintf("drop-knot%d", j), function(h) {
        q <- p; if (h > 0) { q$knots <- q$knots[-j]; q$phi <- q$phi[-j] }; q
      }, big = TRUE)
    })
  }
  # tail slopes, and a tail removed or added (steep), ends continued or cut
  for (side in c("ls", "rs")) local({
    side <- side
    if (!is.na(p[[side]])) {
      for (sg in c(-1, 1)) local({
        sg <- sg
        add(sprintf("%s*(1%+g h)", side, sg), function(h) { q <- p; q[[side]] <- q[[side]] * (1 + sg * h); q })
      })
      add(sprintf("no-%s", side), function(h) { q <- p; if (h > 0) q[[side]] <- NA_real_; q }, big = TRUE)
      add(sprintf("steep-%s", side), function(h) {
        q <- p; if (h > 0) q[[side]] <- (if (side == "ls") 1 else -1) / (h * spread) + (if (side == "ls") max(q[[side]], 0) else min(q[[side]], 0)); q
      }, big = TRUE)
    } else if (!is.finite(support[if (side == "ls") 1 else 2])) {
      add(sprintf("add-steep-%s", side), function(h) {
        q <- p
        if (h > 0) {
          s <- if (K > 1) (if (side == "ls") (p$phi[2] - p$phi[1]) / (k[2] - k[1]) else (p$phi[K] - p$phi[K - 1]) / (k[K] - k[K - 1])) else 0
          q[[side]] <- if (side == "ls") max(s, 0) + 1 / (h * spread) else min(s, 0) - 1 / (h * spread)
        }
        q
      })
    }
  })
  if (is.na(p$rs)) add("extend-right", function(h) {
    if (h == 0) return(p)
    s <- if (K > 1) (p$phi[K] - p$phi[K - 1]) / (k[K] - k[K - 1]) else 0
    list(knots = c(k, k[K] + h * spread), phi = c(p$phi, p$phi[K] + s * h * spread), ls = p$ls, rs = NA_real_)
  })
  if (is.na(p$ls)) add("extend-left", function(h) {
    if (h == 0) return(p)
    s <- if (K > 1) (p$phi[2] - p$phi[1]) / (k[2] - k[1]) else 0
    list(knots = c(k[1] - h * spread, k), phi = c(p$phi[1] - s * h * spread, p$phi), ls = NA_real_, rs = p$rs)
  })
  # the support ended at the largest (smallest) finite end
  top <- max(ends); bot <- min(ends)
  if (top < hi && top >= lo) add("end-at-largest", function(h) {
    if (h == 0) return(p)
    q <- pt_with_knot(p, top); keep <- q$knots <= top
    list(knots = q$knots[keep], phi = q$phi[keep], ls = q$ls, rs = NA_real_)
  }, big = TRUE)
  if (bot > lo && bot <= hi) add("start-at-smallest", function(h) {
    if (h == 0) return(p)
    q <- pt_with_knot(p, bot); keep <- q$knots >= bot
    list(knots = q$knots[keep], phi = q$phi[keep], ls = NA_real_, rs = q$rs)
  }, big = TRUE)
  out
}

# Largest rise of lik over the directions and steps. lik(p, beta) takes a
# density list and coefficients. Returns a data frame of the rises above
# `tol` (absolute), with the direction's name and step, and the best rise.
#
# tie_right: the fit's family ties the right tail to its last segment (the
# tail continues it); every density is then taken with that tail, and the
# moves of the tail alone are left out.
# knot_gap: c(lo, hi, mid): the family has no knot strictly between lo and
# hi but at mid (within 1e-9 of the spread); densities with one are left out.
pt_check <- function(p, beta, lik, support, ends, spread, tol,
                     steps = c(1e-7, 1e-5, 1e-3, 1e-1), beta_scale = rep(1, length(beta)),
                     n_random = 60, tie_right = FALSE, knot_gap = NULL) {
  dirs <- pt_directions(p, support, ends, spread, n_random)
  if (tie_right) {
    alone <- grepl("rs|end-at-largest|extend-right", vapply(dirs, `[[`, "", "name"))
    dirs <- dirs[!alone]
  }
  rows <- list()
  best <- -Inf; best_name <- NA
  val <- function(q, b) {
    if (tie_right) {
      K <- length(q$knots)
      if (K < 2 || is.na(q$rs)) return(NA_real_)
      q$rs <- (q$phi[K] - q$phi[K - 1]) / (q$knots[K] - q$knots[K - 1])
    }
    if (!pt_admissible(q, support)) return(NA_real_)
    if (!is.null(knot_gap) && any(q$knots > knot_gap[1] & q$knots < knot_gap[2] &
                                  abs(q$knots - knot_gap[3]) > 1e-9 * spread))
      return(NA_real_)
    v <- tryCatch(lik(q, b), error = function(e) NA_real_)
    if (is.finite(v)) v else if (identical(v, -Inf)) -Inf else NA_real_
  }
  for (dd in dirs) {
    base <- val(dd$f(0), beta)
    if (!is.finite(base)) next
    for (h in steps) {
      v <- val(dd$f(h), beta)
      if (is.na(v)) next
      r <- v - base
      if (r > best) { best <- r; best_name <- sprintf("%s h=%g", dd$name, h) }
      if (r > tol) rows[[length(rows) + 1L]] <- data.frame(dir = dd$name, h = h, rise = r, big = dd$big)
      if (dd$big) break
    }
  }
  for (j in seq_along(beta)) for (sg in c(-1, 1)) for (h in steps) {
    b <- beta; b[j] <- b[j] + sg * h * beta_scale[j]
    base <- val(p, beta); v <- val(p, b)
    if (!is.finite(base) || is.na(v)) next
    r <- v - base
    if (r > best) { best <- r; best_name <- sprintf("beta%d%+d h=%g", j, sg, h) }
    if (r > tol) rows[[length(rows) + 1L]] <- data.frame(dir = sprintf("beta%d%+d", j, sg), h = h, rise = r, big = FALSE)
  }
  list(rises = if (length(rows)) do.call(rbind, rows) else NULL, best = best, best_dir = best_name)
}
