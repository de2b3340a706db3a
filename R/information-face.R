# The covariance of a fit's parameters from its observed information, for
# lcph (coefficients, then the baseline's parameters) and lcfit (the
# baseline's parameters alone). The baseline's parameters are those of
# lc_param_layout(): the log-density values at the knots, then the slope of
# each tail that has its own. Not every direction of that space is one the
# likelihood determines, and the information is taken on a face of it, in
# the parameters `theta` of the face, full = face %*% theta:
#
# * The normalisation. Adding the same constant to every knot value changes
#   nothing (the baseline is renormalised): the knot with the highest
#   log-density is held at its estimate. Functions of the distribution do
#   not change along that direction, so their variances do not depend on
#   the knot chosen.
# * Knots without a kink. Such a knot sits on the boundary of the
#   concavity constraints: the log-density is a straight line through it.
#   The log-likelihood need not be concave across that boundary (the
#   unconstrained maximum would bend the log-density the wrong way there),
#   so the information over all knot values can have a negative direction
#   that says nothing about the fit's uncertainty. On the face, each such
#   knot's value is the linear interpolation of its nearest kinked
#   neighbours.
# * Knots without data. The likelihood depends on the baseline only through
#   its masses between consecutive observed ends (its stretches) and its
#   log-density at exact values. A parameter that moves the mass of one
#   stretch alone (all but a share of 1e-4 of its effect on the masses, and
#   no exact value between its neighbouring knots) is one the data see
#   only through that mass, and all such parameters of one stretch move the
#   likelihood in proportion: along all but one combination of them it is
#   flat to first order, and its curvature there is that of masses the data
#   do not see, of either sign and often of the size of rounding, so the
#   information is singular or indefinite without saying anything about
#   the uncertainty. (Ramps of knots between 0 and the first visit, knots
#   between two visits, a last knot and the tail's slope beyond the largest
#   end.) Their one combination on the face raises the knot values of the
#   stretch together (the tail's slope held): the stretch's mass moves, its
#   shape between the observed ends stays. Where even that adds nothing to
#   what the other parameters say (a neighbour whose reach crosses an
#   observed end by a hair moves the same mass), it is held too.
#
# What remains should be positive definite. A fit that stops a little short
# of its maximum can still leave curvature near 0 along a baseline direction
# (of either sign, up to 1e-4 on the unit-diagonal scale): such a direction
# is left out, as if held at its estimate, if it carries no information
# about the coefficients.

# The face's map over (k coefficients, the layout's baseline parameters),
# with the information over the face's parameters: `face` the matrix whose
# columns are the face's directions, `hessian` t(face) %*% hessian %*% face,
# `interpolated` the knots without a kink, `stretched` the parameters moved
# together by one direction each (indices into the layout's baseline
# parameters; a held parameter of a stretch has no direction), `held` those
# held at their estimates.
information_face <- function(hessian, layout, k, kink_tol = 1e-7, share_tol = 1e-4) {
  knots <- layout$fit_knots
  logdens <- layout$fit_logdens
  nk <- length(knots)
  np <- ncol(layout$map)
  extra <- np - nk
  # Knots without a kink, each a linear interpolation of its kinked
  # neighbours (the first and last knot always have their own value). A
  # kink is judged against the slopes on either side of its knot: a steep
  # drop elsewhere (a last segment that falls to nearly 0) says nothing
  # about it.
  flat <- rep(FALSE, nk)
  if (nk >= 3L) {
    slopes <- diff(logdens) / diff(knots)
    scale <- pmax(abs(slopes[-1L]), abs(slopes[-(nk - 1L)]), 1 / (knots[nk] - knots[1L]))
    flat <- c(FALSE, abs(-diff(slopes)) <= kink_tol * scale, FALSE)
  }
  kept <- which(!flat)
  nkept <- length(kept)
  nf <- nkept + extra
  # interp: baseline parameters (np) from those of the kinked face (nf).
  interp <- matrix(0, np, nf)
  interp[cbind(kept, seq_len(nkept))] <- 1
  for (j in which(flat)) {
    hi <- which(kept > j)[1L]
    w <- (knots[kept[hi]] - knots[j]) / (knots[kept[hi]] - knots[kept[hi - 1L]])
    interp[j, hi - 1L] <- w
    interp[j, hi] <- 1 - w
  }
  if (extra) interp[cbind(nk + seq_len(extra), nkept + seq_len(extra))] <- 1

  # The stretch each face parameter moves alone, or NA.
  group <- stretch_of_parameters(layout, interp, kept, share_tol)
  is_slope <- seq_len(nf) > nkept
  # The normalisation: the highest knot value outside the stretches' groups
  # (any knot if every one is in a group).
  pick <- which(!is_slope & is.na(group))
  if (!length(pick)) pick <- which(!is_slope)
  top <- pick[which.max(logdens[kept][pick])]
  group[top] <- NA
  # tie: kinked face (nf) from the face's own parameters: one per free
  # parameter outside the groups, one per group.
  own <- setdiff(which(is.na(group)), top)
  groups <- sort(unique(group[!is.na(group)]))
  tie <- matrix(0, nf, length(own) + length(groups))
  tie[cbind(own, seq_along(own))] <- 1
  for (g in seq_along(groups)) {
    members <- which(group == groups[g])
    values <- members[!is_slope[members]]
    # A group without a knot value is a tail's slope alone.
    tie[if (length(values)) values else members, length(own) + g] <- 1
  }
  base_map <- interp %*% tie
  face <- rbind(cbind(diag(1, k), matrix(0, k, ncol(base_map))),
                cbind(matrix(0, np, k), base_map))
  h_face <- crossprod(face, hessian %*% face)
  # A group's direction that adds (nearly) nothing to what the other
  # parameters already say is held.
  gcols <- k + length(own) + seq_along(groups)
  drop <- redundant_columns(-h_face, setdiff(seq_len(ncol(face)), gcols), gcols)
  use <- setdiff(seq_len(ncol(face)), drop)
  in_use <- base_map[, use[use > k] - k, drop = FALSE]
  list(face = face[, use, drop = FALSE], hessian = h_face[use, use, drop = FALSE],
       interpolated = which(flat),
       stretched = which(rowSums(interp[, !is.na(group), drop = FALSE] != 0) > 0),
       held = which(rowSums(in_use != 0) == 0))
}

# For each parameter of the kinked face (`interp` maps them to the layout's
# baseline parameters, the kinked knots `kept` first, then the free tails'
# slopes), the stretch between consecutive informative points whose mass it
# moves alone (all but a share `share_tol` of its effect on the stretches'
# masses, and no exact value strictly between its neighbouring knots), NA
# for the others.
stretch_of_parameters <- function(layout, interp, kept, share_tol) {
  nf <- ncol(interp)
  pts <- layout$informative
  group <- rep(NA_integer_, nf)
  if (!length(pts)) return(group)
  # Exact values between a knot's neighbours take its value directly: such a
  # knot moves no stretch alone.
  pos <- layout$fit_knots[kept]
  nkept <- length(kept)
  lower <- c(-Inf, pos[-nkept])
  upper <- c(pos[-1L], Inf)
  ex <- layout$exact  # ascending
  exact_seen <- findInterval(upper, ex, left.open = TRUE) > findInterval(lower, ex)
  open <- c(!exact_seen, rep(TRUE, nf - nkept))
  if (!any(open)) return(group)
  # Derivatives of the masses of the stretches below, between and above the
  # points, over the face's parameters.
  stretch_masses <- function(at, cols) {
    m <- lc_point_masses(layout$knots, layout$logdens, layout$left_tail, layout$right_tail, at)
    up <- rbind(m$grad_total, m$grad_above, 0) %*% layout$map %*% interp[, cols, drop = FALSE]
    abs(up[-nrow(up), , drop = FALSE] - up[-1L, , drop = FALSE])
  }
  # When only the right tail's slope is left to judge, only the stretches
  # from the last point below the last knot up matter: the slope moves the
  # mass above the last knot, so the masses above every point below it move
  # by one and the same amount (the same sum of the same pieces, to the bit),
  # and the stretches between those points not at all. The stretch below
  # the first point keeps its own figure (the total's pieces are summed from
  # the other end).
  nk <- length(layout$fit_knots)
  # (Points outside the knots, whose masses are taken from the other side,
  # take the full path.)
  top_only <- identical(layout$free, c(FALSE, TRUE)) && nk >= 2L && !any(open[seq_len(nkept)]) &&
    pts[1L] >= layout$knots[1L] && pts[length(pts)] <= layout$knots[length(layout$knots)]
  if (top_only) {
    cols <- which(open)
    below_top <- sum(pts < layout$fit_knots[nk])
    from <- max(below_top, 1L)
    part <- stretch_masses(pts[from:length(pts)], cols)
    # Rows of `part`: the stretch below the first point, then the stretches
    # from point `from` on; the ones between are 0.
    dmass <- matrix(0, length(pts) + 1L, length(cols))
    dmass[c(1L, if (nrow(part) > 1L) from + seq_len(nrow(part) - 1L)), ] <- part
  } else {
    cols <- seq_len(nf)
    dmass <- stretch_masses(pts, cols)
  }
  total <- colSums(dmass)
  main <- max.col(t(dmass), ties.method = "first")
  alone <- total > 0 & 1 - dmass[cbind(main, seq_along(cols))] / total <= share_tol
  alone <- alone & open[cols]
  group[cols[alone]] <- main[alone]
  group
}

# Of the columns `cand` of an information, those whose information given
# the columns `base` is at most `tol` of their own (on the unit-diagonal
# scale: one minus the squared multiple correlation).
redundant_columns <- function(info, base, cand, tol = 1e-4) {
  if (!length(cand)) return(integer())
  d <- diag(info)
  out <- cand[!(d[cand] > 0)]
  cand <- setdiff(cand, out)
  if (!length(cand) || !length(base)) return(out)
  if (!all(d[base] > 0)) return(out)
  s <- 1 / sqrt(d)
  unit <- info * outer(s, s)
  ch <- tryCatch(chol(unit[base, base, drop = FALSE]), error = function(e) NULL)
  if (is.null(ch)) return(out)
  z <- backsolve(ch, unit[base, cand, drop = FALSE], transpose = TRUE)
  left <- 1 - colSums(z^2)
  c(out, cand[left <= tol])
}

# Covariance over (k coefficients, the layout's baseline parameters) from
# their matrix of second derivatives: the inverse of the information on the
# face, mapped back (parameters held fixed get variance 0): a list of `var`
# and `reason`, with `var` NULL and `reason` "non-finite" (entries of the
# matrix) or "not positive definite" (the information on the face) where
# there is none.
information_covariance <- function(hessian, layout, k = 0L) {
  m <- k + ncol(layout$map)
  if (!is.matrix(hessian) || any(dim(hessian) != m)) {
    stop("the fit returned a matrix of second derivatives of size ",
         paste(dim(hessian), collapse = " x "), ", expected ", m, " x ", m, call. = FALSE)
  }
  if (!all(is.finite(hessian))) return(no_covariance("non-finite"))
  face <- information_face(hessian, layout, k)
  info <- -face$hessian
  info <- (info + t(info)) / 2
  # Work with unit diagonal, so that covariates and knot values on very
  # different scales do not decide the tests.
  d <- diag(info)
  if (!all(d > 0)) return(no_covariance("not positive definite"))
  s <- 1 / sqrt(d)
  info <- info * outer(s, s)
  inv <- unit_information_inverse(info, k)
  if (is.null(inv)) return(no_covariance("not positive definite"))
  v <- face$face %*% (inv * outer(s, s)) %*% t(face$face)
  list(var = (v + t(v)) / 2, reason = NULL)
}

no_covariance <- function(reason) list(var = NULL, reason = reason)

# Inverse of an information with unit diagonal whose first k rows are the
# coefficients'. An eigenvalue within 1e-6 of 0 is flat: the fit's own
# convergence leaves curvature of that size in such directions. Baseline
# directions that are flat (down to -1e-4) and carry no information about
# the coefficients are left out (held at their estimates); otherwise NULL
# unless the information is positive definite.
unit_information_inverse <- function(info, k, tol = 1e-6, negative = 1e-4) {
  ch <- tryCatch(chol(info), error = function(e) NULL)
  if (!is.null(ch) && min(diag(ch))^2 > tol) return(chol2inv(ch))
  cc <- seq_len(k)
  base <- setdiff(seq_len(nrow(info)), cc)
  if (!length(base)) return(NULL)
  e <- eigen(info[base, base, drop = FALSE], symmetric = TRUE)
  if (min(e$values) < -negative) return(NULL)
  flat <- e$values <= tol
  if (k && any(abs(info[cc, base, drop = FALSE] %*% e$vectors[, flat, drop = FALSE]) > tol)) {
    return(NULL)
  }
  # The information over the coefficients and the determined baseline
  # directions.
  basis <- matrix(0, nrow(info), k + sum(!flat))
  basis[cbind(cc, cc)] <- 1
  basis[base, k + seq_len(sum(!flat))] <- e$vectors[, !flat, drop = FALSE]
  reduced <- crossprod(basis, info %*% basis)
  ch <- tryCatch(chol((reduced + t(reduced)) / 2), error = function(e) NULL)
  if (is.null(ch) || min(diag(ch))^2 <= tol) return(NULL)
  basis %*% chol2inv(ch) %*% t(basis)
}

# The covariance, or NA of the same size with a warning that says why.
covariance_or_na <- function(hessian, layout, k = 0L) {
  v <- information_covariance(hessian, layout, k)
  if (!is.null(v$var)) return(v$var)
  m <- k + ncol(layout$map)
  warning(switch(v$reason,
                 "non-finite" = "the matrix of second derivatives has non-finite entries: ",
                 "the observed information is not positive definite: "),
          "standard errors are NA", call. = FALSE)
  matrix(NA_real_, m, m)
}

# The coefficients' block of the covariance (k >= 0 coefficients first).
coefficient_covariance <- function(hessian, layout, k) {
  if (k == 0L) return(matrix(0, 0L, 0L))
  covariance_or_na(hessian, layout, k)[seq_len(k), seq_len(k), drop = FALSE]
}
